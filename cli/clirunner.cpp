#include "clirunner.h"

#include "board/listingurl.h"
#include "search/postfilter.h"
#include "search/taglimit.h"
#include "search/tagrewriting.h"

#include "engine/batchfolder.h"
#include "search/batchreport.h"

#include <algorithm>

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
    // Signals of a batch that is no longer the current one (there is none
    // while batches run one after another) are not this search's.
    connect(m_engine, &DownloadEngine::progress, this, [this](const BatchProgress &progress) {
        if (progress.batchId == m_batchId)
            onProgress(progress);
    });
    connect(m_engine, &DownloadEngine::pageDone, this,
            [this](int batchId, int page, int saved, int failed, const Failure &, int alreadyThere, int filtered) {
                if (batchId == m_batchId)
                    onPageDone(page, saved, failed, alreadyThere, filtered);
            });
    connect(m_engine, &DownloadEngine::postFiltered, this,
            [this](int batchId, int page, int index, const QString &id, const QString &reason) {
                if (batchId == m_batchId && m_options.listFiltered)
                    printLine(m_out, tr("Filtered: page %1, post %2 (id %3): %4").arg(page).arg(index).arg(id, reason));
            });
    connect(m_engine, &DownloadEngine::pageFailed, this, [this](int batchId, int page, const Failure &failure) {
        if (batchId == m_batchId)
            onPageFailed(page, describeFailure(failure));
    });
    connect(m_engine, &DownloadEngine::postFailed, this,
            [this](int batchId, int page, int index, const QString &id, const Failure &failure) {
                if (batchId == m_batchId)
                    onPostFailed(page, index, id, describeFailure(failure));
            });
    connect(m_engine, &DownloadEngine::batchFinished, this, [this](const BatchSummary &summary) {
        if (summary.batchId == m_batchId)
            onFinished(summary);
    });
}

void CliRunner::start()
{
    m_clock.start();
    if (!m_options.warning.isEmpty())
        printLine(m_err, m_options.warning);
    if (m_options.saveSearch && !saveSearch()) {
        m_exitCode = 1;
        m_done = true;
        emit finished(m_exitCode);
        return;
    }
    if (m_options.updateAll && m_options.searches.isEmpty()) {
        printLine(m_out, tr("No saved searches in %1 (--save-search keeps one).")
                             .arg(QDir::toNativeSeparators(m_options.settingsFile)));
    }
    startNext();
}

void CliRunner::abort()
{
    m_stopping = true;
    m_engine->abortAll();
}

// Saving comes first: a search that cannot be kept is not run either, so
// the user learns of it before waiting for the batch.
bool CliRunner::saveSearch()
{
    const QString file = QDir::toNativeSeparators(m_options.settingsFile);
    SavedSearches saved(m_options.settingsFile);
    // Writing back what could not be read would lose it.
    const QString problem = saved.load();
    if (!problem.isEmpty()) {
        printLine(m_err, tr("The search was not saved, as the saved searches could not all be read: %1").arg(problem));
        return false;
    }
    saved.add(m_options.searches.constFirst());
    const QString error = saved.save();
    if (!error.isEmpty()) {
        printLine(m_err, tr("The search was not saved: %1").arg(error));
        return false;
    }
    if (!m_options.quiet)
        printLine(m_out, tr("Saved the search in %1").arg(file));
    return true;
}

void CliRunner::startNext()
{
    if (m_stopping || m_next >= m_options.searches.size()) {
        finishAll();
        return;
    }
    const SavedSearch &search = m_options.searches.at(m_next++);
    const auto board = std::find_if(m_options.boards.cbegin(), m_options.boards.cend(),
                                    [&](const Board &b) { return b.isNamed(search.board); });
    if (board == m_options.boards.cend()) {
        printLine(m_err, searchLabel(m_next - 1) + tr(": no board is named %1").arg(search.board));
        QMetaObject::invokeMethod(this, &CliRunner::startNext, Qt::QueuedConnection);
        return;
    }
    BatchOrder order = batchOrderFor(search, *board);
    order.screen = m_options.screens.value(board->name.toLower());
    const int tagLimit = m_options.tagLimit >= 0 ? m_options.tagLimit : board->searchTagLimit();
    const TagSplit split = TagLimit::split(search.tags, tagLimit);
    if (split.isSplit()) {
        // The folder keeps the whole search's name; the board gets what it takes.
        order.encodedTags = QString::fromStdString(encodeTags(split.sent.join(u' ')));
        auto screen = std::make_shared<BatchFilter>();
        if (const auto *kept = dynamic_cast<const BatchFilter *>(order.screen.get()))
            screen->blacklist = kept->blacklist;
        screen->required = split.required;
        order.screen = screen;
        if (!m_options.quiet)
            printLine(m_out, TagLimit::message(board->name, tagLimit, split));
    }
    if (!m_options.quiet)
        printLine(m_out, tr("Downloading into %1").arg(QDir::toNativeSeparators(order.folder)));
    // Checked here as well as before the first search: a saved search's
    // folder is only known to work when its turn comes, and the system says
    // why not. The engine makes it for the first file.
    if (const auto failure = BatchFolder(order.folder).checkCanBeMade()) {
        QString line = tr("The batch could not run: %1").arg(describeFailure(*failure));
        if (m_options.updateAll)
            line = searchLabel(m_next - 1) + QStringLiteral(": ") + line;
        printLine(m_err, line);
        QMetaObject::invokeMethod(this, &CliRunner::startNext, Qt::QueuedConnection);
        return;
    }
    m_batchId = m_engine->startBatch(order);
}

void CliRunner::finishAll()
{
    if (m_done)
        return;
    m_done = true;
    const Totals &t = m_totals;
    const bool allOk = t.searchesOk == m_options.searches.size() && m_options.warning.isEmpty();
    if (m_options.updateAll) {
        QString line = tr("Total: %1 of %2 searches ok, ").arg(t.searchesOk).arg(m_options.searches.size())
            + fileCounts(t.saved, t.known, t.failed, t.alreadyThere, t.repaired, t.filtered)
            + tr(", %1 MB").arg(megabytes(t.bytes));
        if (m_stopping)
            line += tr(" (stopped)");
        printLine(m_out, line);
    }
    m_exitCode = allOk ? 0 : 1;
    emit finished(m_exitCode);
}

QString CliRunner::searchLabel(int position) const
{
    const SavedSearch &search = m_options.searches.at(position);
    return QStringLiteral("[%1/%2] %3 \"%4\"")
        .arg(position + 1)
        .arg(m_options.searches.size())
        .arg(search.board.toLower(), search.tags);
}

void CliRunner::onProgress(const BatchProgress &progress)
{
    if (m_options.quiet || !m_terminal)
        return;
    const double seconds = std::max(0.001, double(m_clock.elapsed()) / 1000.0);
    const QString filtered = progress.filtered > 0 ? tr(", %1 filtered").arg(progress.filtered) : QString();
    const QString line = tr("%1/%2 files, %3 failed, %4 already there%9, %5 MB, %6 MB/s, page %7/%8")
                             .arg(progress.saved + progress.repaired)
                             .arg(progress.known)
                             .arg(progress.failed)
                             .arg(progress.alreadyThere)
                             .arg(megabytes(progress.bytes))
                             .arg(megabytes(qint64(double(progress.bytes) / seconds)))
                             .arg(progress.pagesDone)
                             .arg(progress.pageCount)
                             .arg(filtered);
    std::fprintf(m_err, "\r\033[K%s", qPrintable(line));
    std::fflush(m_err);
    m_progressShown = true;
}

void CliRunner::onPageDone(int page, int saved, int failed, int alreadyThere, int filtered)
{
    if (m_options.quiet)
        return;
    QString line;
    if (saved == 0 && failed == 0 && alreadyThere == 0 && filtered == 0)
        line = tr("Page %1: no posts").arg(page);
    else if (alreadyThere == 0)
        line = tr("Page %1: %2 saved, %3 failed").arg(page).arg(saved).arg(failed);
    else
        line = tr("Page %1: %2 saved, %3 failed, %4 already there").arg(page).arg(saved).arg(failed).arg(alreadyThere);
    if (filtered > 0)
        line += tr(", %1 filtered").arg(filtered);
    printLine(m_out, line);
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
    if (summary.failure)
        printLine(m_err, tr("The batch could not run: %1").arg(describeFailure(*summary.failure)));
    if (m_failures.count() > 0) {
        printLine(m_err, tr("Failed posts: %1").arg(m_failures.count()));
        if (!m_options.quiet) {
            for (const QString &failure : m_failures.lines())
                printLine(m_err, QStringLiteral("  ") + failure);
            if (!m_failures.remainder().isEmpty())
                printLine(m_err, QStringLiteral("  ") + m_failures.remainder());
        }
    }
    QString line = fileCounts(summary.saved, summary.known, summary.failed, summary.alreadyThere, summary.repaired,
                              summary.filtered);
    line += tr(", %1 MB, into %2").arg(megabytes(summary.bytes), QDir::toNativeSeparators(summary.folder));
    if (summary.pagesFailed > 0)
        line += tr(", listing pages that failed: %1").arg(summary.pagesFailed);
    if (summary.aborted)
        line += tr(" (stopped)");
    if (m_options.updateAll)
        line = searchLabel(m_next - 1) + QStringLiteral(": ") + line;
    printLine(m_out, line);

    m_failures = FailedPosts();
    m_batchId = 0;
    m_totals.searchesOk += summary.ok() ? 1 : 0;
    m_totals.known += summary.known;
    m_totals.saved += summary.saved;
    m_totals.failed += summary.failed;
    m_totals.alreadyThere += summary.alreadyThere;
    m_totals.repaired += summary.repaired;
    m_totals.filtered += summary.filtered;
    m_totals.bytes += summary.bytes;
    m_stopping = m_stopping || summary.aborted;
    // The engine is still inside its signal: the next batch starts after it.
    QMetaObject::invokeMethod(this, &CliRunner::startNext, Qt::QueuedConnection);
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
