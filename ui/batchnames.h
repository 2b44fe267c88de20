#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "board/service.h"
#include "search/searchcontroller.h"

// How the window names a batch, so that batches running side by side read
// apart: "“kestrel rating:safe” on Gelbooru", "… (2)" for another batch of
// the same search, "[2/5] …" for one of the saved searches.
class BatchNames
{
    Q_DECLARE_TR_FUNCTIONS(BatchNames)

public:
    static QString boardName(kestrelpix::Service service);
    // The board and the tags as typed, cut short when long.
    static QString of(kestrelpix::Service service, const QString &tags);
    // The name for a new batch, numbered when names in use start the same.
    static QString unique(kestrelpix::Service service, const QString &tags, const QStringList &inUse);
    // The name of a saved search in a run of them.
    static QString inSequence(const kestrelpix::SearchRun &run);
};
