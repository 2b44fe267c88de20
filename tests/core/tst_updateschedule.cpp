/*
 * Tests when saved searches are due for another check, with times made by the test instead of the
 * real clock. An UpdateSchedule holds the interval in hours; what happened to each search lives in
 * a CheckRecord, which afterCheck replaces with a new one after every check. The gap to the next
 * check follows from the interval and the count of empty checks in the record. The tests take the
 * gap alone first, then a simulated run of three weeks, then a failed check and the time at which
 * the schedule should wake.
 */
#include "search/updateschedule.h"

#include <QTest>

using namespace kestrelpix;

namespace {

// UTC has no daylight saving, so adding hours never shifts the expected times, whatever the time
// zone of the machine.
const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

QDateTime hoursAfterStart(qint64 hours)
{
    return start.addSecs(hours * 3600);
}

} // namespace

class UpdateScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void theGapDoublesAfterEachEmptyCheckUpToAWeek_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("gaps"); // hours, after 0, 1, 2, ... empty checks
        // Each empty check doubles the gap: 6 times 2 to the 5th would be 192 hours, which is cut
        // to the 168 of a week.
        QTest::newRow("six hours: 6, 12, 24, 48, 96, then a week")
            << 6 << QList<int>{6, 12, 24, 48, 96, 168, 168};
        QTest::newRow("a day: 24, 48, 96, then a week") << 24 << QList<int>{24, 48, 96, 168, 168};
        // The week limits the doubling, not the interval itself, so 200 hours neither shrink to
        // 168 nor grow.
        QTest::newRow("an interval longer than a week is kept") << 200 << QList<int>{200, 200};
        QTest::newRow("off: no gap at all") << 0 << QList<int>{0, 0};
    }

    void theGapDoublesAfterEachEmptyCheckUpToAWeek()
    {
        QFETCH(int, interval);
        QFETCH(QList<int>, gaps);
        const UpdateSchedule schedule(interval);
        for (int empty = 0; empty < gaps.size(); ++empty)
            QCOMPARE(schedule.gapSeconds(empty), qint64(gaps.at(empty)) * 3600);
        // Years of empty checks stay at the longest gap.
        QCOMPARE(schedule.gapSeconds(1000), qint64(gaps.constLast()) * 3600);
    }

    // The clock is the test's: it steps an hour at a time through three
    // weeks, and each search due is checked at once.
    void searchesAreCheckedWhenDueAndNewsBringsTheIntervalBack()
    {
        const UpdateSchedule schedule(6);
        QList<CheckRecord> records(2); // 0 never brings anything; 1 brings news on its fifth check
        QList<QList<qint64>> checkedAt(2);
        for (qint64 hour = 0; hour <= 21 * 24; ++hour) {
            const QDateTime now = hoursAfterStart(hour);
            for (const int index : schedule.dueAt(records, now)) {
                checkedAt[index] << hour;
                // The hour was appended just above, so a size of 5 means that this is the fifth
                // check.
                const int newFiles = index == 1 && checkedAt[index].size() == 5 ? 3 : 0;
                records[index] = UpdateSchedule::afterCheck(records[index], now, newFiles, 0, true);
            }
        }
        // Never checked: due at once; then 12, 24, 48, 96 hours after, then weekly.
        QCOMPARE(checkedAt[0], (QList<qint64>{0, 12, 36, 84, 180, 348}));
        // The fifth check (hour 180) brought news: six hours later again, then doubling anew.
        QCOMPARE(checkedAt[1], (QList<qint64>{0, 12, 36, 84, 180, 186, 198, 222, 270, 366}));
    }

    void aFailedCheckNeitherLengthensNorResetsTheGap()
    {
        const UpdateSchedule schedule(6);
        CheckRecord record{hoursAfterStart(0), 2};
        record = UpdateSchedule::afterCheck(record, hoursAfterStart(24), 0, 5, false);
        QCOMPARE(record, (CheckRecord{hoursAfterStart(24), 2, 0, 5, false}));
        // With two empty checks the gap is 24 hours, so 24+24 gives 48. A reset would give 30, and
        // counting the failure as empty would give 72.
        QCOMPARE(schedule.nextDue(record, hoursAfterStart(24)), hoursAfterStart(48));
    }

    void nextDueAndWake_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<CheckRecord>>("records");
        QTest::addColumn<QDateTime>("firstDue"); // of records[0]
        QTest::addColumn<QDateTime>("wake");
        const QDateTime now = hoursAfterStart(10);
        QTest::newRow("off: nothing is ever due")
            << 0 << QList<CheckRecord>{{}, {hoursAfterStart(0), 0}} << QDateTime() << QDateTime();
        QTest::newRow("a search never checked is due now, and wakes the schedule now")
            << 6 << QList<CheckRecord>{{}, {hoursAfterStart(8), 0}} << now << now;
        // The first search is due at 8+6=14. The second has two empty checks and is due at
        // 2+24=26, so 14 wins.
        QTest::newRow("the earliest search wakes the schedule")
            << 6 << QList<CheckRecord>{{hoursAfterStart(8), 0}, {hoursAfterStart(2), 2}} << hoursAfterStart(14)
            << hoursAfterStart(14);
        QTest::newRow("a search overdue since the program was closed wakes it at once, in the past")
            << 6 << QList<CheckRecord>{{hoursAfterStart(-100), 0}} << hoursAfterStart(-94) << hoursAfterStart(-94);
        QTest::newRow("no searches: no wake") << 6 << QList<CheckRecord>{} << QDateTime() << QDateTime();
    }

    void nextDueAndWake()
    {
        QFETCH(int, interval);
        QFETCH(QList<CheckRecord>, records);
        QFETCH(QDateTime, firstDue);
        QFETCH(QDateTime, wake);
        const UpdateSchedule schedule(interval);
        const QDateTime now = hoursAfterStart(10);
        if (!records.isEmpty()) {
            QCOMPARE(schedule.nextDue(records.first(), now), firstDue);
            // The validity test is needed because Qt sorts an invalid time before every valid one;
            // without it the switched-off schedule would be expected to be due.
            QCOMPARE(schedule.isDue(records.first(), now), firstDue.isValid() && firstDue <= now);
        }
        QCOMPARE(schedule.nextWake(records, now), wake);
    }
};

QTEST_GUILESS_MAIN(UpdateScheduleTest)
#include "tst_updateschedule.moc"
