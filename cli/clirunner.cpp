#include "clirunner.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace kestrelpix {

CliRunner::CliRunner(const CliOptions &options, std::FILE *out, std::FILE *err, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_out(out)
    , m_err(err)
    , m_terminal(isatty(fileno(err)) != 0)
    , m_engine(new DownloadEngine(options.downloads, this))
{
    connect(m_engine, &DownloadEngine::progress, this, &CliRunner::onProgress);
    connect(m_engine, &DownloadEngine::pageDone, this,
            [this](int, int page, int saved, int failed, const QString &) { onPageDone(page, saved, failed); });
    connect(m_engine, &DownloadEngine::pageFailed, this,
            [this](int, int page, const QString &message) { onPageFailed(page, message); });
    connect(m_engine, &DownloadEngine::postFailed, this,
            [this](int, int page, int index, const QString &id, const QString &reason) {
                onPostFailed(page, index, id, reason);
            });
    connect(m_engine, &DownloadEngine::batchFinished, this, &CliRunner::onFinished);
}

void CliRunner::start()
{
    m_clock.start();
    if (!m_options.quiet)
        printLine(m_out, tr("Downloading into %1").arg(QDir::toNativeSeparators(m_options.batch.folder)));
    m_engine->startBatch(m_options.batch);
}

void CliRunner::abort()
{
    m_engine->abortAll();
}

void CliRunner::onProgress(const BatchProgress &progress)
{
    if (m_options.quiet || !m_terminal)
        return;
    const double seconds = std::max(0.001, double(m_clock.elapsed()) / 1000.0);
    const QString line = tr("%1/%2 files, %3 failed, %4 MB, %5 MB/s, page %6/%7")
                             .arg(progress.saved)
                             .arg(progress.known)
                             .arg(progress.failed)
                             .arg(megabytes(progress.bytes))
                             .arg(megabytes(qint64(double(progress.bytes) / seconds)))
                             .arg(progress.pagesDone)
                             .arg(progress.pageCount);
    std::fprintf(m_err, "\r\033[K%s", qPrintable(line));
    std::fflush(m_err);
    m_progressShown = true;
}

void CliRunner::onPageDone(int page, int saved, int failed)
{
    if (m_options.quiet)
        return;
    if (saved == 0 && failed == 0)
        printLine(m_out, tr("Page %1: no posts").arg(page));
    else
        printLine(m_out, tr("Page %1: %2 saved, %3 failed").arg(page).arg(saved).arg(failed));
}

void CliRunner::onPageFailed(int page, const QString &message)
{
    printLine(m_err, tr("Page %1 could not be read: %2").arg(page).arg(message));
}

void CliRunner::onPostFailed(int page, int index, const QString &id, const QString &reason)
{
    m_failures.add(page, index, id, reason);
}

void CliRunner::onFinished(const BatchSummary &summary)
{
    if (!summary.error.isEmpty())
        printLine(m_err, tr("The batch could not run: %1").arg(summary.error));
    if (m_failures.count() > 0) {
        printLine(m_err, tr("Failed posts: %1").arg(m_failures.count()));
        if (!m_options.quiet) {
            for (const QString &failure : m_failures.lines())
                printLine(m_err, QStringLiteral("  ") + failure);
            if (!m_failures.remainder().isEmpty())
                printLine(m_err, QStringLiteral("  ") + m_failures.remainder());
        }
    }
    QString line = tr("%1 of %2 files saved, %3 failed, %4 MB, into %5")
                       .arg(summary.saved)
                       .arg(summary.known)
                       .arg(summary.failed)
                       .arg(megabytes(summary.bytes), QDir::toNativeSeparators(summary.folder));
    if (summary.pagesFailed > 0)
        line += tr(", listing pages that failed: %1").arg(summary.pagesFailed);
    if (summary.aborted)
        line += tr(" (stopped)");
    printLine(m_out, line);
    m_exitCode = summary.ok() ? 0 : 1;
    emit finished(m_exitCode);
}

void CliRunner::clearProgressLine()
{
    if (!m_progressShown)
        return;
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_progressShown = false;
}

void CliRunner::printLine(std::FILE *stream, const QString &text)
{
    clearProgressLine();
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace kestrelpix
