#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrelpix {

// A byte count as megabytes with one decimal ("12.3"), as both front ends
// show sizes and speeds.
QString megabytes(qint64 bytes);

// How a batch's files stand, in the words both front ends use:
// "12 of 40 files saved, 1 failed, 3 already there", and ", 2 repaired"
// and ", 5 filtered" when any were, then libraryCounts().
QString fileCounts(int saved, int known, int failed, int alreadyThere, int repaired, int filtered = 0, int linked = 0,
                   int deletedHere = 0);

// What the library spared: ", 4 linked" and ", 2 deleted here, not fetched
// again" for those that are not 0; empty when both are.
QString libraryCounts(int linked, int deletedHere);

// The failed posts of a batch as a person reads them: the first few by page
// and place in full and then only how many more, so that a page of hostile
// records can neither flood the console nor fill memory.
class FailedPosts
{
    Q_DECLARE_TR_FUNCTIONS(FailedPosts)

public:
    static constexpr int shownInFull = 20;

    void add(int page, int index, const QString &id, const QString &reason);
    int count() const { return m_count; }
    // "page 1, post 6 (id 123): no file address", for the first shownInFull
    // by page and place, in whatever order they ended.
    QStringList lines() const;
    // "and 7 more"; empty when every failure has a line.
    QString remainder() const;

private:
    struct Entry {
        int page;
        int index;
        QString line;
    };
    std::vector<Entry> m_shown; // by page and place
    int m_count = 0;
};

} // namespace kestrelpix
