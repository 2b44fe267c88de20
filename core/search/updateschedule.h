#pragma once

#include <QDateTime>
#include <QList>

namespace kestrelpix {

// What the runs of one saved search have found so far, kept with it: what
// the last one brought, and what the schedule needs.
struct CheckRecord {
    QDateTime lastChecked; // invalid: never checked
    int emptyChecks = 0;   // checks in a row that ran well and brought nothing new
    int newFiles = 0;      // saved or repaired by the last check
    int failed = 0;        // posts that failed in the last check
    bool ranWell = true;   // the last check was neither stopped nor cut short

    bool operator==(const CheckRecord &other) const = default;
};

// When saved searches are checked for new posts: every so many hours, off
// unless chosen. A search that keeps bringing nothing is checked less often:
// each empty check doubles its gap, up to a week, and news brings it back to
// the interval. Times are always handed in, so the schedule has no clock of
// its own.
class UpdateSchedule
{
public:
    static constexpr int longestGapHours = 7 * 24;

    explicit UpdateSchedule(int intervalHours = 0); // 0 or less: off

    bool isOn() const { return m_intervalHours > 0; }
    int intervalHours() const { return m_intervalHours; }

    // The time between two checks of a search after this many empty ones.
    qint64 gapSeconds(int emptyChecks) const;
    // When the search is next checked: never checked, it is due at once
    // (`now`); invalid while the schedule is off.
    QDateTime nextDue(const CheckRecord &record, const QDateTime &now) const;
    bool isDue(const CheckRecord &record, const QDateTime &now) const;
    // The searches due at `now`, as indexes into `records`.
    QList<int> dueAt(const QList<CheckRecord> &records, const QDateTime &now) const;
    // The earliest time any of them is due; invalid when off or there are none.
    QDateTime nextWake(const QList<CheckRecord> &records, const QDateTime &now) const;

    // The record after a check at `at`: news resets the back-off, a check
    // that ran well and brought nothing lengthens it, and one that failed
    // leaves it as it was (the board being away says nothing about the tags).
    static CheckRecord afterCheck(CheckRecord record, const QDateTime &at, int newFiles, int failed, bool ranWell);

    // The interval kept in the [updates] group of the settings file; 0 when
    // none is (off).
    static int savedInterval(const QString &settingsFile);
    // Keeps it there, leaving the rest of the file as it is; why it could
    // not, or an empty text.
    static QString saveInterval(const QString &settingsFile, int hours);

private:
    int m_intervalHours = 0;
};

} // namespace kestrelpix
