/*
 * Hands the searches of a parsed command line to a SearchController and turns its signals into
 * terminal output and an exit code. The constructor connects the signals, start() begins the
 * sequence, and onSequenceFinished() sets the exit code and emits finished(). Between them,
 * m_batchId ties page, post and progress signals to the running batch, and m_failures gathers its
 * failed posts until onFinished() prints and clears them. Output goes through printLine(), which
 * first wipes the progress line, the one text written without a newline.
 */
#include "clirunner.h"

#include "search/batchreport.h"

#include <algorithm>

#include <QDir>

#ifdef Q_OS_WIN
#include <io.h>
// The Windows C runtime has these two POSIX functions under names with a leading underscore.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace kestrelpix {

// The terminal test looks at err, not out, because the progress line is written there: with out
// redirected to a file, progress still shows on the screen.
CliRunner::CliRunner(const CliOptions &options, std::FILE *out, std::FILE *err, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_out(out)
    , m_err(err)
    , m_terminal(isatty(fileno(err)) != 0)
    , m_controller(new SearchController(options.downloads, options.settingsFile,
                                        [boards = options.boards, downloads = options.downloads] {
                                            // Answers with copies of the boards and download
                                            // settings of this run, so a board given by its
                                            // address on the command line is found as well as the
                                            // configured ones.
                                            SettingsResult settings;
                                            settings.settings.boards = boards;
                                            settings.settings.downloads = downloads;
                                            return settings;
                                        },
                                        this))
{
    // The keys of screens are lower-case names, hence toLower(). A board without an entry gets a
    // null pointer, meaning that nothing is screened out.
    m_controller->setScreenSource([screens = options.screens](const SavedSearch &search, QString *) {
        return screens.value(search.board.toLower());
    });
    m_controller->setTagLimit(options.tagLimit);
    m_controller->setRefetchDeleted(options.refetchDeleted);
    // A library that cannot be opened leads to a warning, not to an end of the run.
    warnOfLibrary(m_controller->openLibrary(options.library));
    connect(m_controller, &SearchController::tagsCut, this, [this](const SearchRun &, const QString &message) {
        if (!m_options.quiet)
            printLine(m_out, message);
    });
    connect(m_controller, &SearchController::settingsUnusable, this,
            [this](const SearchRun &run, const QString &error) {
                // With --update-all the message is prefixed with the search it belongs to; a
                // single search needs no such label.
                printLine(m_err, (m_options.updateAll ? searchLabel(run) + QStringLiteral(": ") : QString()) + error);
            });
    // Signals of a batch that is no longer the current one (there is none
    // while batches run one after another) are not this search's.
    connect(m_controller, &SearchController::progress, this, [this](const BatchProgress &progress) {
        if (progress.batchId == m_batchId)
            onProgress(progress);
    });
    connect(m_controller, &SearchController::pageDone, this,
            [this](int batchId, int page, int saved, int failed, const Failure &, int alreadyThere, int filtered,
                   int linked, int deletedHere) {
                if (batchId == m_batchId)
                    onPageDone(page, saved, failed, alreadyThere, filtered, linked, deletedHere);
            });
    connect(m_controller, &SearchController::postFiltered, this,
            [this](int batchId, int page, int index, const QString &id, const QString &reason) {
                if (batchId == m_batchId && m_options.listFiltered)
                    printLine(m_out, tr("Filtered: page %1, post %2 (id %3): %4").arg(page).arg(index).arg(id, reason));
            });
    connect(m_controller, &SearchController::pageFailed, this, [this](int batchId, int page, const Failure &failure) {
        if (batchId == m_batchId)
            onPageFailed(page, describeFailure(failure));
    });
    connect(m_controller, &SearchController::postFailed, this,
            [this](int batchId, int page, int index, const QString &id, const Failure &failure) {
                if (batchId == m_batchId)
                    onPostFailed(page, index, id, describeFailure(failure));
            });
    connect(m_controller, &SearchController::searchStarting, this, &CliRunner::onStarting);
    connect(m_controller, &SearchController::searchStarted, this, &CliRunner::onStarted);
    connect(m_controller, &SearchController::endedBeforeStart, this, &CliRunner::onEndedBeforeStart);
    connect(m_controller, &SearchController::batchFinished, this, &CliRunner::onFinished);
    connect(m_controller, &SearchController::sequenceFinished, this, &CliRunner::onSequenceFinished);
}

void CliRunner::start()
{
    // onProgress() reads this clock to work out the speed, so it must be running before the first
    // batch.
    m_clock.start();
    if (!m_options.warning.isEmpty())
        printLine(m_err, m_options.warning);
    // On failure finished() is emitted from inside start(), so a receiver must be connected before
    // start() is called. m_done is set first, which keeps onSequenceFinished() from emitting it a
    // second time.
    if (m_options.saveSearch && !saveSearch()) {
        m_exitCode = 1;
        m_done = true;
        emit finished(m_exitCode);
        return;
    }
    // An empty list is reported but is no error: 0 of 0 searches ok still counts as success in
    // onSequenceFinished().
    if (m_options.updateAll && m_options.searches.isEmpty()) {
        printLine(m_out, tr("No saved searches in %1 (--save-search keeps one).")
                             .arg(QDir::toNativeSeparators(m_options.settingsFile)));
    }
    m_controller->runOneAfterAnother(m_options.searches);
}

void CliRunner::abort()
{
    // Emits nothing itself: finished() still comes from onSequenceFinished(), once the controller
    // reports the end of the sequence.
    m_controller->stop();
}

// Saving comes first: a search that cannot be kept is not run either, so
// the user learns of it before waiting for the batch.
bool CliRunner::saveSearch()
{
    // constFirst() needs a non-empty list, so saveSearch may be set only together with a search.
    const QString error = m_controller->save(m_options.searches.constFirst());
    if (!error.isEmpty()) {
        printLine(m_err, error);
        return false;
    }
    if (!m_options.quiet)
        printLine(m_out, tr("Saved the search in %1").arg(QDir::toNativeSeparators(m_options.settingsFile)));
    return true;
}

void CliRunner::onStarting(const SearchRun &run)
{
    if (!m_options.quiet)
        printLine(m_out, tr("Downloading into %1").arg(QDir::toNativeSeparators(run.search.folder())));
}

void CliRunner::onStarted(const SearchRun &run)
{
    // From here on the signals carrying this id pass the checks made in the constructor.
    m_batchId = run.batchId;
}

void CliRunner::onEndedBeforeStart(const SearchRun &run, const BatchSummary &summary)
{
    // The failure is read without a test, so this signal has to carry one; in onFinished() it is
    // optional.
    QString line = tr("The batch could not run: %1").arg(describeFailure(*summary.failure));
    if (m_options.updateAll)
        line = searchLabel(run) + QStringLiteral(": ") + line;
    printLine(m_err, line);
}

void CliRunner::onSequenceFinished(const SearchTotals &totals)
{
    if (m_done)
        return;
    m_done = true;
    // Every requested search must be ok and none left out beforehand: 2 of 3 ok gives exit code 1,
    // and so does 3 of 3 with a warning.
    const bool allOk = totals.searchesOk == m_options.searches.size() && m_options.warning.isEmpty();
    if (m_options.updateAll) {
        QString line = tr("Total: %1 of %2 searches ok, ").arg(totals.searchesOk).arg(m_options.searches.size())
            + fileCounts(totals.saved, totals.known, totals.failed, totals.alreadyThere, totals.repaired,
                         totals.filtered, totals.linked, totals.deletedHere)
            + tr(", %1 MB").arg(megabytes(totals.bytes));
        if (totals.stopped)
            line += tr(" (stopped)");
        printLine(m_out, line);
    }
    m_exitCode = allOk ? 0 : 1;
    emit finished(m_exitCode);
}

QString CliRunner::searchLabel(const SearchRun &run) const
{
    // Gives, for the second of five searches, [2/5], the board and the quoted tags. Board and tags
    // go into one arg() call, so a % followed by a digit in the tags is not taken for a place
    // marker.
    return QStringLiteral("[%1/%2] %3 \"%4\"")
        .arg(run.position)
        .arg(run.count)
        .arg(run.search.board.toLower(), run.search.tags);
}

void CliRunner::onProgress(const BatchProgress &progress)
{
    // The line is redrawn with control codes, which would only litter a pipe or file.
    if (m_options.quiet || !m_terminal)
        return;
    // The lower bound of a millisecond avoids a division by zero when progress arrives at once.
    const double seconds = std::max(0.001, double(m_clock.elapsed()) / 1000.0);
    const QString filtered = (progress.filtered > 0 ? tr(", %1 filtered").arg(progress.filtered) : QString())
        + libraryCounts(progress.linked, progress.deletedHere);
    // arg() fills the lowest remaining marker first, so the values follow the numbers and not the
    // places: the filtered text is %9 and comes last, though it stands in mid-sentence. For the
    // speed, 5,000,000 bytes after 2 seconds pass 2,500,000 to megabytes().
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
    // \r returns to the start of the line and \033[K erases the rest, so a shorter text leaves no
    // remains of a longer one. Without a newline the flush is what brings it to the screen.
    std::fprintf(m_err, "\r\033[K%s", qPrintable(line));
    std::fflush(m_err);
    m_progressShown = true;
}

void CliRunner::onPageDone(int page, int saved, int failed, int alreadyThere, int filtered, int linked,
                           int deletedHere)
{
    if (m_options.quiet)
        return;
    QString line;
    // "No posts" needs all six counts to be zero. A page whose five posts were all filtered reads
    // "0 saved, 0 failed, 5 filtered" instead, so it is not mistaken for an empty one.
    if (saved == 0 && failed == 0 && alreadyThere == 0 && filtered == 0 && linked == 0 && deletedHere == 0)
        line = tr("Page %1: no posts").arg(page);
    else if (alreadyThere == 0)
        line = tr("Page %1: %2 saved, %3 failed").arg(page).arg(saved).arg(failed);
    else
        line = tr("Page %1: %2 saved, %3 failed, %4 already there").arg(page).arg(saved).arg(failed).arg(alreadyThere);
    if (filtered > 0)
        line += tr(", %1 filtered").arg(filtered);
    printLine(m_out, line + libraryCounts(linked, deletedHere));
}

void CliRunner::onPageFailed(int page, const QString &message)
{
    // Printed even with quiet, as are the other errors.
    printLine(m_err, tr("Page %1 could not be read: %2").arg(page).arg(message));
}

void CliRunner::onPostFailed(int page, int index, const QString &id, const QString &reason)
{
    // Kept rather than printed, so that the failures appear together below the batch's page lines.
    m_failures.add(page, index, id, reason);
}

void CliRunner::onFinished(const SearchRun &run, const BatchSummary &summary)
{
    // A batch that started can still end with a failure; its counts are printed below all the
    // same.
    if (summary.failure)
        printLine(m_err, tr("The batch could not run: %1").arg(describeFailure(*summary.failure)));
    if (m_failures.count() > 0) {
        printLine(m_err, tr("Failed posts: %1").arg(m_failures.count()));
        // Quiet drops the list of posts but keeps their number. remainder() is the closing line
        // for failures that lines() does not show, and is empty when there is none.
        if (!m_options.quiet) {
            for (const QString &failure : m_failures.lines())
                printLine(m_err, QStringLiteral("  ") + failure);
            if (!m_failures.remainder().isEmpty())
                printLine(m_err, QStringLiteral("  ") + m_failures.remainder());
        }
    }
    // The library may also fail during a batch; nothing is printed if the constructor or an
    // earlier batch has warned already.
    warnOfLibrary(summary.libraryProblem);
    QString line = fileCounts(summary.saved, summary.known, summary.failed, summary.alreadyThere, summary.repaired,
                              summary.filtered, summary.linked, summary.deletedHere);
    line += tr(", %1 MB, into %2").arg(megabytes(summary.bytes), QDir::toNativeSeparators(summary.folder));
    if (summary.pagesFailed > 0)
        line += tr(", listing pages that failed: %1").arg(summary.pagesFailed);
    if (summary.aborted)
        line += tr(" (stopped)");
    if (m_options.updateAll)
        line = searchLabel(run) + QStringLiteral(": ") + line;
    printLine(m_out, line);

    // Without this reset the next batch would report these failures again. Id 0 makes the
    // constructor's checks drop signals of this batch that arrive late.
    m_failures = FailedPosts();
    m_batchId = 0;
}

// Once: every later batch runs without the library for the same reason.
void CliRunner::warnOfLibrary(const std::optional<Failure> &problem)
{
    if (!problem || m_libraryWarned)
        return;
    m_libraryWarned = true;
    printLine(m_err, tr("Warning: %1").arg(describeFailure(*problem)));
}

void CliRunner::clearProgressLine()
{
    // The flag is set only by onProgress(), which needs a terminal, so no control codes reach err
    // when it is a pipe or file.
    if (!m_progressShown)
        return;
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_progressShown = false;
}

void CliRunner::printLine(std::FILE *stream, const QString &text)
{
    // Needed for out as well as err: both usually share one screen, and the text would otherwise
    // be appended to the progress line.
    clearProgressLine();
    // The text is passed as an argument, never as the format, because tags and messages may
    // contain a %.
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace kestrelpix
