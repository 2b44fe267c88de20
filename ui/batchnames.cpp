#include "batchnames.h"

using namespace kestrelpix;

QString BatchNames::boardName(Service service)
{
    return service == Danbooru ? QStringLiteral("Danbooru") : QStringLiteral("Gelbooru");
}

QString BatchNames::of(Service service, const QString &tags)
{
    QString shown = tags.simplified();
    if (shown.size() > 40)
        shown = shown.left(39) + u'\u2026';
    return shown.isEmpty() ? tr("(no tags) on %1").arg(boardName(service))
                           : tr("\u201C%1\u201D on %2").arg(shown, boardName(service));
}

QString BatchNames::unique(Service service, const QString &tags, const QStringList &inUse)
{
    QString label = of(service, tags);
    // Two batches of one search into different folders still read apart.
    int same = 0;
    for (const QString &name : inUse)
        same += name.startsWith(label) ? 1 : 0;
    if (same > 0)
        label += QStringLiteral(" (%1)").arg(same + 1);
    return label;
}

QString BatchNames::inSequence(const SearchRun &run)
{
    return tr("[%1/%2] %3").arg(run.position).arg(run.count).arg(of(run.search.service, run.search.tags));
}
