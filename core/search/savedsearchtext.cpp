/*
 * Puts a saved search, its last run and its next due time into translated phrases, changing none
 * of them. line() draws the others together: board(), options() and lastRun() fill its sentence,
 * and found() is added once there has been a run. An invalid lastChecked is what marks a search as
 * never run.
 */
#include "search/savedsearchtext.h"

#include "search/postfilter.h"

#include <QDir>

#include <algorithm>
#include <QStringList>

namespace kestrelpix {

QString SavedSearchText::board(const SavedSearch &search, const std::vector<Board> &boards)
{
    const auto board = std::find_if(boards.cbegin(), boards.cend(),
                                    [&](const Board &b) { return b.isNamed(search.board); });
    // A board that is not in the list is shown by the name stored in the search, so the text never
    // lacks one.
    return board == boards.cend() ? search.board : board->name;
}

QString SavedSearchText::options(const SavedSearch &search)
{
    QStringList parts{search.pages == 1 ? tr("1 page") : tr("%1 pages").arg(search.pages)};
    if (!search.limit.isEmpty())
        parts << tr("%1 per page").arg(search.limit);
    const ExistingFiles &existing = search.existing;
    parts << (existing.skips() ? tr("skips files there") : tr("fetches every file again"));
    if (existing.newOnly())
        parts << tr("only new posts");
    if (existing.verifies())
        parts << tr("verifies files");
    const Sidecars &sidecars = search.sidecars;
    // The pair is tested before either flag alone; otherwise a search with both would mention only
    // one.
    if (sidecars.text && sidecars.json)
        parts << tr("tags and post beside each file (.txt, .json)");
    else if (sidecars.text)
        parts << tr("tags beside each file (.txt)");
    else if (sidecars.json)
        parts << tr("post beside each file (.json)");
    // Counts the rules the parser made, not the lines of text.
    const int rules = int(PostFilter::parse(search.rules).filter.rules().size());
    if (rules > 0)
        parts << (rules == 1 ? tr("1 rule of its own") : tr("%1 rules of its own").arg(rules));
    return parts.join(QStringLiteral(", "));
}

QString SavedSearchText::when(const QDateTime &time)
{
    // Run times come from a clock that gives UTC by default, hence the conversion before printing.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString SavedSearchText::lastRun(const CheckRecord &record)
{
    return record.lastChecked.isValid() ? when(record.lastChecked) : tr("never");
}

QString SavedSearchText::found(const CheckRecord &record)
{
    if (!record.lastChecked.isValid())
        return {};
    QString text = tr("%1 new, %2 failed").arg(record.newFiles).arg(record.failed);
    if (!record.ranWell)
        text += tr(", did not finish");
    return text;
}

QString SavedSearchText::nextDue(const UpdateSchedule &schedule, const CheckRecord &record, const QDateTime &now)
{
    if (!schedule.isOn())
        return tr("not scheduled");
    const QDateTime due = schedule.nextDue(record, now);
    // A due time equal to now already counts: due 06:00 reads "now" at 06:00, but as a date and
    // time at 05:59.
    return due <= now ? tr("now") : when(due);
}

QString SavedSearchText::line(const SavedSearch &search, const std::vector<Board> &boards)
{
    // One arg() call fills all places in a single pass, so tags containing "%3" stay as typed;
    // chained calls would replace it.
    QString text = tr("%1 \u201C%2\u201D into %3 (%4); last run: %5")
                       .arg(board(search, boards), search.tags, QDir::toNativeSeparators(search.folder()), options(search),
                            lastRun(search.lastRun));
    if (search.lastRun.lastChecked.isValid())
        text += tr(", %1").arg(found(search.lastRun));
    return text;
}

} // namespace kestrelpix
