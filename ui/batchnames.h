#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "search/searchcontroller.h"

// How the window names a batch, so that batches running side by side read
// apart: "“kestrel rating:safe” on Gelbooru", "… (2)" for another batch of
// the same search, "[2/5] …" for one of the saved searches.
class BatchNames
{
    Q_DECLARE_TR_FUNCTIONS(BatchNames)

public:
    // The board's name and the tags as typed, cut short when long.
    static QString of(const QString &board, const QString &tags);
    // The name for a new batch, numbered when names in use start the same.
    static QString unique(const QString &board, const QString &tags, const QStringList &inUse);
    // The name of a saved search in a run of them.
    static QString inSequence(const kestrelpix::SearchRun &run, const QString &board);
};
