#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <algorithm>

namespace kestrelpix {

// The listing requests of every batch to one board, kept as far apart as
// its family asks (e621: one a second). Each request books the next free
// moment, so that batches starting together queue up instead of all
// waking at once.
class ListingPace
{
public:
    ListingPace() { m_clock.start(); }

    // Milliseconds to wait before a listing request to `board` may be sent,
    // its moment booked; 0: now.
    qint64 book(const QString &board, int intervalMs)
    {
        if (intervalMs <= 0)
            return 0;
        const qint64 now = m_clock.elapsed();
        qint64 &nextFree = m_nextFree[board];
        const qint64 at = std::max(now, nextFree);
        nextFree = at + intervalMs;
        return at - now;
    }

private:
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_nextFree; // by board, on m_clock
};

} // namespace kestrelpix
