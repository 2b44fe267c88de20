/*
 * Builds the labels that tell batches apart; unique() and inSequence() both start from the one
 * of() makes.
 */
#include "batchnames.h"

using namespace kestrelpix;

QString BatchNames::of(const QString &board, const QString &tags)
{
    QString shown = tags.simplified();
    // A text of 41 characters becomes 39 plus the ellipsis, so 40 at most.
    if (shown.size() > 40)
        shown = shown.left(39) + u'\u2026';
    return shown.isEmpty() ? tr("(no tags) on %1").arg(board) : tr("\u201C%1\u201D on %2").arg(shown, board);
}

QString BatchNames::unique(const QString &board, const QString &tags, const QStringList &inUse)
{
    QString label = of(board, tags);
    // Two batches of one search into different folders still read apart.
    int same = 0;
    // With the plain label and its "(2)" in use, same is 2 and the new one gets "(3)".
    for (const QString &name : inUse)
        same += name.startsWith(label) ? 1 : 0;
    if (same > 0)
        label += QStringLiteral(" (%1)").arg(same + 1);
    return label;
}

QString BatchNames::inSequence(const SearchRun &run, const QString &board)
{
    return tr("[%1/%2] %3").arg(run.position).arg(run.count).arg(of(board, run.search.tags));
}
