#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include "search/savedsearches.h"
#include "search/updateschedule.h"

namespace kestrelpix {

// A saved search told in the words both front ends use, for the list of
// saved searches in the window and on the command line.
class SavedSearchText
{
    Q_DECLARE_TR_FUNCTIONS(SavedSearchText)

public:
    // The board's name as shown ("Gelbooru"), found among `boards`.
    static QString board(const SavedSearch &search, const std::vector<Board> &boards);
    static QString options(const SavedSearch &search);   // "2 pages, skips files there, only new posts"
    static QString lastRun(const CheckRecord &record);   // "2026-12-16 18:00", or "never"
    static QString found(const CheckRecord &record);     // "3 new, 0 failed", or "" when never run
    // "2026-12-17 06:00", "now", or "not scheduled" while the schedule is off.
    static QString nextDue(const UpdateSchedule &schedule, const CheckRecord &record, const QDateTime &now);
    // One line: board, tags, folder, options and the last run.
    static QString line(const SavedSearch &search, const std::vector<Board> &boards);

private:
    static QString when(const QDateTime &time);
};

} // namespace kestrelpix
