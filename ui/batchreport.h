#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "board/service.h"
#include "engine/downloadengine.h"

#include <vector>

// What one batch met on its way, told as the window tells it: the status
// bar's final line and the console's last words. The engine's reasons are
// read here and nowhere else in the window.
class BatchReport
{
    Q_DECLARE_TR_FUNCTIONS(BatchReport)

public:
    // How many failed posts the console lists; the rest are counted.
    static constexpr int listedFailures = 20;

    BatchReport() = default;
    BatchReport(kestrelpix::Service service, const QString &label);

    void addPostFailure(int page, int index, const QString &id, const QString &reason);
    void addPageFailure(int page, const QString &message);

    QString label() const { return m_label; }
    bool refused() const { return m_refused; }
    int skipped() const { return m_skipped; }

    // One line for the status bar when the batch has ended.
    QString finalLine(const kestrelpix::BatchSummary &summary) const;
    // The console's words for the whole batch when it has ended; empty for a
    // batch where everything went well.
    QString consoleText(const kestrelpix::BatchSummary &summary) const;

    // What the console adds when a board refused the request.
    static QString accountHint(kestrelpix::Service service);
    static bool isRefusal(const QString &pageMessage);

private:
    QString counts(const kestrelpix::BatchSummary &summary) const;
    QString whyNothingWasFetched(const kestrelpix::BatchSummary &summary) const;

    kestrelpix::Service m_service = kestrelpix::Gelbooru;
    QString m_label;
    QStringList m_listed;     // the first failed posts, as console lines
    int m_postFailures = 0;   // every failed or skipped post
    int m_skipped = 0;
    QStringList m_pageFailures;
    bool m_refused = false;
};
