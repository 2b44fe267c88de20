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
    default:
        return false;
    }
}

} // namespace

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
    if (isSkip(failure))
        ++m_skipped;
    m_failures.add(page, index, id, describeFailure(failure));
}

void BatchOutcome::addPageFailure(int page, const Failure &failure)
{
    m_refused = m_refused || isAccountRefusal(failure);
    m_pageFailures << tr("Page %1 could not be read: %2").arg(page).arg(describeFailure(failure));
}

QString BatchOutcome::counts(const BatchSummary &summary) const
{
    QString text = tr("%1 saved, %2 failed, %3 skipped, %4 already there")
                       .arg(summary.saved)
                       .arg(summary.failed - m_skipped)
                       .arg(m_skipped)
                       .arg(summary.alreadyThere);
    if (summary.repaired > 0)
        text += tr(", %1 repaired").arg(summary.repaired);
    if (summary.filtered > 0)
        text += tr(", %1 filtered").arg(summary.filtered);
    return text + libraryCounts(summary.linked, summary.deletedHere);
}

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

QString BatchOutcome::finalLine(const BatchSummary &summary) const
{
    const QString folder = QDir::toNativeSeparators(summary.folder);
    if (summary.aborted)
        return tr("%1 stopped: %2, in %3").arg(m_label, counts(summary), folder);
    if (summary.known == 0)
        return tr("%1: nothing fetched, %2").arg(m_label, whyNothingWasFetched(summary));
    QString line = tr("%1: %2, %3 MB, in %4").arg(m_label, counts(summary), megabytes(summary.bytes), folder);
    if (summary.pagesFailed > 0)
        line += tr("; listing pages that could not be read: %1").arg(summary.pagesFailed);
    return line;
}

QString BatchOutcome::consoleText(const BatchSummary &summary) const
{
    if (summary.ok() && summary.known > 0)
        return {};
    QStringList lines;
    if (summary.aborted) {
        lines << tr("%1 stopped: %2.").arg(m_label, counts(summary))
              << tr("Finished files are kept in %1; unfinished ones were removed.")
                     .arg(QDir::toNativeSeparators(summary.folder));
    } else if (summary.failure) {
        lines << tr("The batch could not start: %1").arg(describeFailure(*summary.failure));
    } else if (summary.known == 0 && summary.pagesFailed == 0) {
        lines << tr("The board listed no posts for these tags.");
    } else {
        lines << tr("%1: %2, in %3").arg(m_label, counts(summary), QDir::toNativeSeparators(summary.folder));
    }
    lines << m_pageFailures;
    if (m_refused)
        lines << m_accountHint;
    if (m_failures.count() > 0) {
        lines << tr("Failed posts:");
        for (const QString &failure : m_failures.lines())
            lines << QStringLiteral("  ") + failure;
        if (!m_failures.remainder().isEmpty())
            lines << QStringLiteral("  ") + m_failures.remainder();
    }
    return lines.join(u'\n');
}
