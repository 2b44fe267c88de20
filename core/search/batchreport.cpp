#include "search/batchreport.h"

namespace kestrelpix {

QString megabytes(qint64 bytes)
{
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
    if (m_lines.size() >= shownInFull)
        return;
    const QString shownId = id.isEmpty() ? tr("unknown id") : tr("id %1").arg(id);
    m_lines << tr("page %1, post %2 (%3): %4").arg(page).arg(index).arg(shownId, reason);
}

QString FailedPosts::remainder() const
{
    const qsizetype more = m_count - m_lines.size();
    return more > 0 ? tr("and %1 more").arg(more) : QString();
}

} // namespace kestrelpix
