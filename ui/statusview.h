#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "batchoutcome.h"
#include "board/board.h"
#include "engine/batchprogress.h"
#include "engine/failure.h"

#include <map>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTextBrowser;

// What the window shows of its batches: the status bar (a line for each
// running, waiting and ended batch, the progress, Stop and Open folder) and
// the console. Batches that ended while others still ran, or since, keep
// their words until a press finds nothing running.
class StatusView : public QObject
{
    Q_OBJECT

public:
    StatusView(QStatusBar *bar, QTextBrowser *console, QObject *parent = nullptr);

    QLabel *label() const { return m_label; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QPushButton *stopButton() const { return m_stop; }

    // Nothing runs and nothing waits.
    bool idle() const { return m_running.empty() && m_waiting.isEmpty(); }
    QStringList names() const; // of the running and waiting batches
    QString nameOf(int batchId) const;

    // Presses waiting for the saved accounts, by name.
    void setWaiting(const QStringList &names);
    // Whether the saved searches are being updated, which Stop ends.
    void setUpdating(bool updating);

    void began(int batchId, const QString &name, const kestrelpix::Board &board, int pageCount);
    void ended(int batchId, const kestrelpix::BatchSummary &summary, bool inUpdate);
    void endedBeforeStart(const QString &name, const kestrelpix::Board &board, const kestrelpix::BatchSummary &summary,
                          bool inUpdate);

    void pageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                  int alreadyThere, int filtered, int linked, int deletedHere);
    void pageFailed(int batchId, int page, const kestrelpix::Failure &failure);
    void postFailed(int batchId, int page, int index, const QString &id, const kestrelpix::Failure &failure);
    void progress(const kestrelpix::BatchProgress &progress);

    // A line in the status bar until the ended batches are cleared.
    void addEndedLine(const QString &line);
    // Words in the console until the ended batches are cleared.
    void addReport(const QString &text);
    // Forgets the ended batches, when nothing runs or waits.
    void clearEndedWhenIdle();
    // The words about what goes on now, below the reports.
    void showConsole(const QString &liveMessage);
    // Shows the live words again, or none once nothing runs or waits.
    void refreshConsole();
    void showStatus();

    const QString &liveMessage() const { return m_liveMessage; }

    static QString waitingMessage();
    static QString completionMessage();

signals:
    // Whether anything runs or waits that Stop would end; told at each redraw.
    void busyChanged(bool busy);

private:
    struct Running {
        QString name;
        QString accountHint;
        kestrelpix::BatchProgress progress;
        BatchOutcome outcome;
    };

    void record(const BatchOutcome &outcome, const kestrelpix::BatchSummary &summary, bool inUpdate);
    void openLastFolder();

    QTextBrowser *m_console;
    QLabel *m_label;
    QProgressBar *m_progressBar;
    QPushButton *m_openFolder;
    QPushButton *m_stop;

    std::map<int, Running> m_running; // by batch id
    QStringList m_waiting;
    bool m_updating = false;
    QStringList m_endedLines;
    QStringList m_endedReports;
    QString m_liveMessage;
    QString m_lastFolder;
};
