/*
 * Keeps the words and numbers of running, waiting and ended batches, and draws them in a status
 * bar and a console. A batch enters with began(), is updated by id through progress(),
 * pageFailed() and postFailed(), and leaves with ended(), which turns its gathered outcome into
 * lasting words. Reports about an id that is not running change no entry. showStatus() redraws the
 * bar and showConsole() the console from the stored state; several setters, such as setWaiting()
 * and addReport(), only store, so a redraw has to follow them.
 */
#include "statusview.h"

#include "search/batchreport.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

using namespace kestrelpix;

StatusView::StatusView(QStatusBar *bar, QTextBrowser *console, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_label(new QLabel(bar))
    , m_progressBar(new QProgressBar(bar))
    , m_openFolder(new QPushButton(tr("Open folder"), bar))
    , m_stop(new QPushButton(tr("Stop"), bar))
{
    m_label->setObjectName(QStringLiteral("statusLabel"));
    // Two batches' summaries take two lines rather than push one out of sight.
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setMaximumWidth(200);
    m_progressBar->setTextVisible(true);
    m_progressBar->setVisible(false);
    m_openFolder->setObjectName(QStringLiteral("openFolderButton"));
    m_openFolder->setVisible(false);
    connect(m_openFolder, &QPushButton::clicked, this, &StatusView::openLastFolder);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setEnabled(false);
    bar->addWidget(m_label, 1);
    bar->addPermanentWidget(m_progressBar);
    bar->addPermanentWidget(m_openFolder);
    bar->addPermanentWidget(m_stop);
}

QString StatusView::waitingMessage()
{
    // The literal is split before the 0 because a hex escape takes all hex digits that follow it:
    // unsplit, the 0 would join the escape before it.
    return QString::fromUtf8("Have no fear, for the program has not crashed\nIt is merely taking a nap\n"
                             "\xCF\x86(*\xEF\xBF\xA3" "0\xEF\xBF\xA3)");
}

QString StatusView::completionMessage()
{
    return QString::fromUtf8("See? I told you it'd be fine\n(\xEF\xBD\x9E\xEF\xBF\xA3\xE2\x96\xBD\xEF\xBF\xA3)\xEF\xBD\x9E");
}

QStringList StatusView::names() const
{
    QStringList all;
    for (const auto &[id, entry] : m_running)
        all << entry.name;
    return all << m_waiting;
}

QString StatusView::nameOf(int batchId) const
{
    const auto it = m_running.find(batchId);
    return it == m_running.end() ? QString() : it->second.name;
}

void StatusView::setWaiting(const QStringList &names)
{
    m_waiting = names;
}

void StatusView::setUpdating(bool updating)
{
    m_updating = updating;
}

void StatusView::began(int batchId, const QString &name, const Board &board, int pageCount)
{
    Running entry;
    entry.name = name;
    entry.accountHint = BatchOutcome::accountHint(board);
    entry.outcome = BatchOutcome(board, name);
    entry.progress.batchId = batchId;
    entry.progress.pageCount = pageCount;
    // Stored only: the batch's line appears at the next showStatus(). An entry already under this
    // id is replaced.
    m_running[batchId] = entry;
    // Open folder belongs to the batch it was offered for.
    m_lastFolder.clear();
}

void StatusView::ended(int batchId, const BatchSummary &summary, bool inUpdate)
{
    const auto it = m_running.find(batchId);
    if (it == m_running.end())
        return;
    // Copied out because erasing destroys the entry, and erased before record() so that its redraw
    // no longer counts the batch as running. After the last batch idle() is then true, and the
    // live message goes.
    const BatchOutcome outcome = it->second.outcome;
    m_running.erase(it);
    record(outcome, summary, inUpdate);
}

void StatusView::endedBeforeStart(const QString &name, const Board &board, const BatchSummary &summary, bool inUpdate)
{
    record(BatchOutcome(board, name), summary, inUpdate);
}

void StatusView::record(const BatchOutcome &outcome, const BatchSummary &summary, bool inUpdate)
{
    m_endedLines << outcome.finalLine(summary);
    const QString words = outcome.consoleText(summary);
    // An update tells every search's result, not only the ones that failed.
    if (!words.isEmpty())
        m_endedReports << words;
    else
        m_endedReports << (inUpdate ? outcome.finalLine(summary) : completionMessage());
    // A batch that made no folder offers none, not the one before it.
    m_lastFolder = !summary.folder.isEmpty() && QDir(summary.folder).exists() ? summary.folder : QString();
    refreshConsole();
    showStatus();
}

void StatusView::pageDone(int batchId, int page, int saved, int failed, const Failure &firstFailure,
                          int alreadyThere, int filtered, int linked, int deletedHere)
{
    if (saved == 0 && failed == 0 && alreadyThere == 0 && filtered == 0 && linked == 0 && deletedHere == 0)
        return; // past the last page of results; the batch's end tells
    const auto it = m_running.find(batchId);
    // The name goes in front only when several batches run and the words could belong to another
    // of them.
    const QString who = m_running.size() > 1 && it != m_running.end() ? it->second.name + u'\n' : QString();
    if (failed == 0) {
        showConsole(who + completionMessage());
        return;
    }
    // The last two texts go in with one arg() call, so a percent sign and digit inside the first
    // is not taken for the place of the second.
    showConsole(who + tr("Page %1: %2 saved, %3 failed, %4 already there%5.\nFirst failure: %6")
                          .arg(page)
                          .arg(saved)
                          .arg(failed)
                          .arg(alreadyThere)
                          .arg(libraryCounts(linked, deletedHere), describeFailure(firstFailure)));
}

void StatusView::pageFailed(int batchId, int page, const Failure &failure)
{
    const auto it = m_running.find(batchId);
    QString text = tr("Page %1 could not be read:\n%2").arg(page).arg(describeFailure(failure));
    if (it != m_running.end()) {
        // Kept with the batch as well, since the live message shown below is replaced by the next
        // one.
        it->second.outcome.addPageFailure(page, failure);
        if (isAccountRefusal(failure))
            text += u'\n' + it->second.accountHint;
        if (m_running.size() > 1)
            text = it->second.name + u'\n' + text;
    }
    showConsole(text);
}

void StatusView::postFailed(int batchId, int page, int index, const QString &id, const Failure &failure)
{
    const auto it = m_running.find(batchId);
    // Only gathered for the batch's end; pageDone() shows the page's first failure.
    if (it != m_running.end())
        it->second.outcome.addPostFailure(page, index, id, failure);
}

void StatusView::progress(const BatchProgress &progress)
{
    const auto it = m_running.find(progress.batchId);
    if (it == m_running.end())
        return;
    // The stored counts are replaced, not added to, so each report must carry the batch's totals
    // so far. Its pageCount also overwrites the one from began().
    it->second.progress = progress;
    showStatus();
}

void StatusView::addEndedLine(const QString &line)
{
    m_endedLines << line;
}

void StatusView::addReport(const QString &text)
{
    m_endedReports << text;
}

void StatusView::clearEndedWhenIdle()
{
    // idle() looks at running and waiting batches, not at m_updating. Nothing is redrawn here, so
    // the old words stay visible until the next redraw.
    if (!idle())
        return;
    m_endedLines.clear();
    m_endedReports.clear();
}

void StatusView::refreshConsole()
{
    if (idle())
        m_liveMessage.clear();
    showConsole(m_liveMessage);
}

void StatusView::showConsole(const QString &liveMessage)
{
    m_liveMessage = liveMessage;
    QStringList parts = m_endedReports;
    if (!m_liveMessage.isEmpty())
        parts << m_liveMessage;
    // Plain text: a board's words are never read as markup.
    m_console->setPlainText(parts.join(QStringLiteral("\n\n")));
}

void StatusView::showStatus()
{
    QStringList lines;
    // Summed over all running batches: 10 of 40 posts done in one and 20 of 20 in another show as
    // 30 of 60. Failed posts count as done, so they do not hold the bar back.
    int known = 0;
    int done = 0;
    for (const auto &[id, entry] : m_running) {
        const BatchProgress &progress = entry.progress;
        known += progress.known;
        // A post already in the folder is as finished as one just saved.
        done += progress.saved + progress.repaired + progress.failed + progress.alreadyThere + progress.filtered
            + progress.linked + progress.deletedHere;
        const QString line = tr("Downloading %1: ").arg(entry.name)
            + fileCounts(progress.saved, progress.known, progress.failed, progress.alreadyThere, progress.repaired,
                         progress.filtered, progress.linked, progress.deletedHere);
        lines << line + tr(", %1 of %2 pages listed").arg(progress.pagesDone).arg(progress.pageCount);
    }
    for (const QString &name : m_waiting)
        lines << tr("%1 waits for the saved API keys from the keyring").arg(name);
    lines << m_endedLines;
    m_label->setText(lines.join(u'\n'));

    // An update counts as busy even between its batches, so Stop stays enabled while the progress
    // bar is hidden.
    const bool busy = !idle() || m_updating;
    m_progressBar->setVisible(!m_running.empty());
    // A range of 0 to 0 would turn the bar into a moving busy indicator, so a total of 0 becomes
    // 1.
    m_progressBar->setRange(0, std::max(known, 1));
    // QProgressBar ignores a value beyond its maximum, so 7 done of 5 known is set as 5 rather
    // than dropped.
    m_progressBar->setValue(std::min(done, std::max(known, 1)));
    m_stop->setEnabled(busy);
    m_openFolder->setVisible(!m_lastFolder.isEmpty());
    m_openFolder->setToolTip(QDir::toNativeSeparators(m_lastFolder));
    m_openFolder->setAccessibleDescription(tr("Opens %1").arg(QDir::toNativeSeparators(m_lastFolder)));
    emit busyChanged(busy);
}

void StatusView::openLastFolder()
{
    // began() clears the folder without a redraw, so the button can still be visible and pressed
    // with nothing to open.
    if (m_lastFolder.isEmpty())
        return;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_lastFolder)))
        return;
    const QString text = tr("The folder %1 could not be opened: no program to open folders was found.")
                             .arg(QDir::toNativeSeparators(m_lastFolder));
    // Kept like an ended batch's words, so the message stays until clearEndedWhenIdle() drops it.
    m_endedLines << text;
    m_endedReports << text;
    refreshConsole();
    showStatus();
}
