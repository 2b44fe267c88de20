/*
 * Works out when saved searches are checked again and keeps the chosen interval in the settings
 * file. gapSeconds turns a run of empty checks into a waiting time, nextDue adds it to the last
 * check, and isDue, dueAt and nextWake build on that. afterCheck produces the record that the next
 * round of these calls reads, so its count of empty checks drives the back-off.
 */
#include "search/updateschedule.h"

#include <QSettings>

#include <algorithm>

namespace kestrelpix {

UpdateSchedule::UpdateSchedule(int intervalHours)
    : m_intervalHours(std::max(intervalHours, 0))
{
}

qint64 UpdateSchedule::gapSeconds(int emptyChecks) const
{
    const qint64 interval = qint64(m_intervalHours) * 3600;
    // An interval chosen longer than the longest gap is kept as it is.
    const qint64 longest = std::max(interval, qint64(longestGapHours) * 3600);
    qint64 gap = interval;
    // With an interval of 24 hours and three empty checks the gap goes 48, 96, 192 hours and is
    // cut to 168 below. Stopping at the longest gap also keeps the doubling from overflowing.
    for (int i = 0; i < emptyChecks && gap < longest; ++i)
        gap *= 2;
    return std::min(gap, longest);
}

QDateTime UpdateSchedule::nextDue(const CheckRecord &record, const QDateTime &now) const
{
    if (!isOn())
        return {};
    if (!record.lastChecked.isValid())
        return now;
    return record.lastChecked.addSecs(gapSeconds(record.emptyChecks));
}

bool UpdateSchedule::isDue(const CheckRecord &record, const QDateTime &now) const
{
    // The schedule must be on before the times are compared, since nextDue gives an invalid time
    // while it is off.
    return isOn() && nextDue(record, now) <= now;
}

QList<int> UpdateSchedule::dueAt(const QList<CheckRecord> &records, const QDateTime &now) const
{
    QList<int> due;
    for (int i = 0; i < records.size(); ++i) {
        if (isDue(records.at(i), now))
            due << i;
    }
    return due;
}

QDateTime UpdateSchedule::nextWake(const QList<CheckRecord> &records, const QDateTime &now) const
{
    QDateTime earliest;
    for (const CheckRecord &record : records) {
        const QDateTime due = nextDue(record, now);
        if (due.isValid() && (!earliest.isValid() || due < earliest))
            earliest = due;
    }
    return earliest;
}

CheckRecord UpdateSchedule::afterCheck(CheckRecord record, const QDateTime &at, int newFiles, int failed,
                                       bool ranWell)
{
    record.lastChecked = at;
    record.newFiles = newFiles;
    record.failed = failed;
    record.ranWell = ranWell;
    // New files count for more than a clean end: a check that was stopped after saving one file
    // still resets the back-off.
    if (newFiles > 0)
        record.emptyChecks = 0;
    else if (ranWell)
        // Past a week's worth of doublings the count no longer matters;
        // bounded so that years of empty checks cannot overflow it.
        record.emptyChecks = std::min(record.emptyChecks + 1, 32);
    return record;
}

namespace {
const QString intervalKey = QStringLiteral("updates/every_hours");
// A year: past that, a number in the file is a damaged file.
constexpr int longestInterval = 366 * 24;
} // namespace

int UpdateSchedule::savedInterval(const QString &settingsFile)
{
    const QSettings settings(settingsFile, QSettings::IniFormat);
    bool ok = false;
    const int hours = settings.value(intervalKey).toString().trimmed().toInt(&ok);
    // Text that is no number, zero, a negative or more than 8784 hours reads as off.
    return ok && hours > 0 && hours <= longestInterval ? hours : 0;
}

QString UpdateSchedule::saveInterval(const QString &settingsFile, int hours)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be read, so it was left as it is").arg(settingsFile);
    if (hours > 0)
        settings.setValue(intervalKey, std::min(hours, longestInterval));
    else
        settings.remove(intervalKey);
    // setValue changes the settings in memory; the status tells of a failed write once sync has
    // tried it.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be written").arg(settingsFile);
    return {};
}

} // namespace kestrelpix
