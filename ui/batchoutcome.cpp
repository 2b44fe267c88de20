/*
 * Gathers what goes wrong in one batch and turns it, together with the engine's summary, into the
 * status line and the console text. Failures are added while the batch runs; finalLine() and
 * consoleText() then read them without changing anything. An object therefore serves one batch,
 * and its texts are complete only once the failures are all in.
 */
#include "batchoutcome.h"

#include <QDir>

using namespace kestrelpix;

namespace {

// Posts the engine passes over without a transfer; the others failed on the way.
bool isSkip(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::NoFileAddress:
    case FailureKind::InvalidId:
    case FailureKind::UnsupportedAddress:
    case FailureKind::Withheld:
        return true;
    // A kind not named above counts as failed, so a new kind of skip must be added to the list.
    default:
        return false;
    }
}

} // namespace

// The hint is worded now, so the board is not needed when the texts are made.
BatchOutcome::BatchOutcome(const Board &board, const QString &label)
    : m_accountHint(accountHint(board))
    , m_label(label)
{
}

QString BatchOutcome::accountHint(const Board &board)
{
    return tr("%1 needs %2: Board \u2192 Accounts\u2026").arg(board.name, board.adapter().accountFields().need);
}

void BatchOutcome::addPostFailure(int page, int index, const QString &id, const Failure &failure)
{
    (isSkip(failure) ? m_skipped : m_failed).add(page, index, id, describeFailure(failure));
}

void BatchOutcome::addPageFailure(int page, const Failure &failure)
{
    // Once set it stays set: a later page that fails for another reason does not clear a refusal.
    m_refused = m_refused || isAccountRefusal(failure);
    m_pageFailures << tr("Page %1 could not be read: %2").arg(page).arg(describeFailure(failure));
}

QString BatchOutcome::counts(const BatchSummary &summary) const
{
    // A stopped batch did not list everything: how far it got says more.
    const QString saved = summary.aborted ? tr("%1 of %2 saved").arg(summary.saved).arg(summary.known)
                                          : tr("%1 saved").arg(summary.saved);
    // summary.failed includes the skipped posts, so they are taken off: 5 failed with 2 of them
    // skipped reads "3 failed, 2 skipped".
    QString text = tr("%1, %2 failed, %3 skipped, %4 already there")
                       .arg(saved)
                       .arg(summary.failed - m_skipped.count())
                       .arg(m_skipped.count())
                       .arg(summary.alreadyThere);
    if (summary.repaired > 0)
        text += tr(", %1 repaired").arg(summary.repaired);
    if (summary.filtered > 0)
        text += tr(", %1 filtered").arg(summary.filtered);
    return text + libraryCounts(summary.linked, summary.deletedHere);
}

// Goes from the most telling reason to the least: a failure of the whole batch, a refusal,
// unreadable pages, and only then an empty listing.
QString BatchOutcome::whyNothingWasFetched(const BatchSummary &summary) const
{
    if (const auto &failure = summary.failure)
        return describeFailure(*failure);
    if (m_refused)
        return tr("the board refused the request");
    if (summary.pagesFailed > 0)
        return tr("the board's listing could not be read");
    return tr("the board listed no posts for these tags");
}

namespace {

// A folder is named only when it is there: a batch that was refused, or
// stopped before its first file, made none.
QString inFolder(const BatchSummary &summary)
{
    if (summary.folder.isEmpty() || !QDir(summary.folder).exists())
        return {};
    return BatchOutcome::tr(", in %1").arg(QDir::toNativeSeparators(summary.folder));
}

} // namespace

QString BatchOutcome::finalLine(const BatchSummary &summary) const
{
    // Checked first, because a batch stopped before any post was listed also has known at 0 and
    // would otherwise read as "nothing fetched".
    if (summary.aborted)
        return tr("%1 stopped: %2").arg(m_label, counts(summary)) + inFolder(summary);
    if (summary.known == 0)
        return tr("%1: nothing fetched, %2").arg(m_label, whyNothingWasFetched(summary));
    QString line = tr("%1: %2, %3 MB").arg(m_label, counts(summary), megabytes(summary.bytes)) + inFolder(summary);
    if (summary.pagesFailed > 0)
        line += tr("; listing pages that could not be read: %1").arg(summary.pagesFailed);
    return line;
}

void BatchOutcome::listPosts(QStringList &lines, const QString &heading, const FailedPosts &posts)
{
    // No heading is written for an empty list.
    if (posts.count() == 0)
        return;
    lines << heading;
    for (const QString &post : posts.lines())
        lines << QStringLiteral("  ") + post;
    if (!posts.remainder().isEmpty())
        lines << QStringLiteral("  ") + posts.remainder();
}

QString BatchOutcome::consoleText(const BatchSummary &summary) const
{
    // A batch that went well but listed no posts still gets a text, hence the second condition.
    if (summary.ok() && summary.known > 0)
        return {};
    QStringList lines;
    const bool folderThere = !summary.folder.isEmpty() && QDir(summary.folder).exists();
    if (summary.aborted) {
        lines << tr("%1 stopped: %2.").arg(m_label, counts(summary));
        lines << (folderThere ? tr("Finished files are kept in %1; unfinished ones were removed.")
                                    .arg(QDir::toNativeSeparators(summary.folder))
                              : tr("No file was finished; unfinished ones were removed."));
    } else if (summary.failure) {
        // An empty listing is claimed only when no page failed. With failed pages the counts are
        // shown instead, and the page failures follow below.
        lines << tr("The batch could not start: %1").arg(describeFailure(*summary.failure));
    } else if (summary.known == 0 && summary.pagesFailed == 0) {
        lines << tr("The board listed no posts for these tags.");
    } else {
        lines << tr("%1: %2").arg(m_label, counts(summary)) + inFolder(summary);
    }
    lines << m_pageFailures;
    if (m_refused)
        lines << m_accountHint;
    listPosts(lines, tr("Failed posts:"), m_failed);
    listPosts(lines, tr("Skipped posts:"), m_skipped);
    return lines.join(u'\n');
}
