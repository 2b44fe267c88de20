/*
 * Words the outcome of a batch: sizes, file counts and the posts that failed. fileCounts builds
 * its line and lets libraryCounts add the ending, while FailedPosts counts every failure but keeps
 * lines for a limited number. After the add calls, lines gives the kept ones and remainder says
 * how many were only counted.
 */
#include "search/batchreport.h"

#include <algorithm>
#include <tuple>

namespace kestrelpix {

QString megabytes(qint64 bytes)
{
    // 1572864 bytes give "1.5".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString fileCounts(int saved, int known, int failed, int alreadyThere, int repaired, int filtered, int linked,
                   int deletedHere)
{
    QString text = QCoreApplication::translate("BatchReport", "%1 of %2 files saved, %3 failed, %4 already there")
                       .arg(saved)
                       .arg(known)
                       .arg(failed)
                       .arg(alreadyThere);
    if (repaired > 0)
        text += QCoreApplication::translate("BatchReport", ", %1 repaired").arg(repaired);
    if (filtered > 0)
        text += QCoreApplication::translate("BatchReport", ", %1 filtered").arg(filtered);
    return text + libraryCounts(linked, deletedHere);
}

QString libraryCounts(int linked, int deletedHere)
{
    QString text;
    if (linked > 0)
        text += QCoreApplication::translate("BatchReport", ", %1 linked").arg(linked);
    if (deletedHere > 0)
        text += QCoreApplication::translate("BatchReport", ", %1 deleted here, not fetched again").arg(deletedHere);
    return text;
}

void FailedPosts::add(int page, int index, const QString &id, const QString &reason)
{
    ++m_count;
    const auto before = [](const Entry &one, const Entry &other) {
        return std::tie(one.page, one.index) < std::tie(other.page, other.index);
    };
    Entry entry{page, index, {}};
    // Once the list is full, a failure at or after its last entry is only counted. With the last
    // at page 2, post 5, one at page 2, post 7 stops here, while one at page 1, post 9 goes in and
    // pushes the last out.
    if (int(m_shown.size()) >= shownInFull && !before(entry, m_shown.back()))
        return;
    const QString shownId = id.isEmpty() ? tr("unknown id") : tr("id %1").arg(id);
    // The id and the reason go in with one arg call, so a "%4" inside the id is not taken for a
    // place to fill.
    entry.line = tr("page %1, post %2 (%3): %4").arg(page).arg(index).arg(shownId, reason);
    m_shown.insert(std::upper_bound(m_shown.begin(), m_shown.end(), entry, before), std::move(entry));
    if (int(m_shown.size()) > shownInFull)
        m_shown.pop_back();
}

QStringList FailedPosts::lines() const
{
    QStringList all;
    for (const Entry &entry : m_shown)
        all << entry.line;
    return all;
}

QString FailedPosts::remainder() const
{
    // With 27 failures and 20 lines kept, this is 7.
    const qsizetype more = m_count - qsizetype(m_shown.size());
    return more > 0 ? tr("and %1 more").arg(more) : QString();
}

} // namespace kestrelpix
