#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include "clioptions.h"
#include "engine/downloadengine.h"
#include "search/batchreport.h"

#include <cstdio>

namespace kestrelpix {

// Runs one batch on the engine and reports it on the terminal. A terminal
// gets one updating progress line; a pipe or file gets plain lines.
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
    void onProgress(const BatchProgress &progress);
    void onPageDone(int page, int saved, int failed);
    void onPageFailed(int page, const QString &message);
    void onPostFailed(int page, int index, const QString &id, const QString &reason);
    void onFinished(const BatchSummary &summary);
    void clearProgressLine();
    void printLine(std::FILE *stream, const QString &text);

    CliOptions m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    bool m_terminal = false;
    bool m_progressShown = false;
    DownloadEngine *m_engine;
    QElapsedTimer m_clock;
    FailedPosts m_failures;
    int m_exitCode = 1;
};

} // namespace kestrelpix
