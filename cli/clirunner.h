#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include "clioptions.h"
#include "search/batchreport.h"
#include "search/searchcontroller.h"

#include <cstdio>

namespace kestrelpix {

// Runs the searches of a command line on the engine, one batch after
// another, and reports them on the terminal. A terminal gets one updating
// progress line; a pipe or file gets plain lines.
class CliRunner : public QObject
{
    Q_OBJECT

public:
    CliRunner(const CliOptions &options, std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    void start();
    void abort();
    int exitCode() const { return m_exitCode; }

signals:
    void finished(int exitCode);

private:
    bool saveSearch();
    void onStarting(const SearchRun &run);
    void onStarted(const SearchRun &run);
    void onEndedBeforeStart(const SearchRun &run, const BatchSummary &summary);
    void onSequenceFinished(const SearchTotals &totals);
    QString searchLabel(const SearchRun &run) const;
    void onProgress(const BatchProgress &progress);
    void onPageDone(int page, int saved, int failed, int alreadyThere, int filtered, int linked, int deletedHere);
    void warnOfLibrary(const std::optional<Failure> &problem);
    void onPageFailed(int page, const QString &message);
    void onPostFailed(int page, int index, const QString &id, const QString &reason);
    void onFinished(const SearchRun &run, const BatchSummary &summary);
    void clearProgressLine();
    void printLine(std::FILE *stream, const QString &text);

    CliOptions m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    bool m_terminal = false;
    bool m_progressShown = false;
    bool m_libraryWarned = false;
    SearchController *m_controller;
    QElapsedTimer m_clock;
    FailedPosts m_failures; // of the batch running now
    int m_batchId = 0;  // the batch running now; 0 between batches
    bool m_done = false;
    int m_exitCode = 1;
};

} // namespace kestrelpix
