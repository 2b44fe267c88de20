#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "search/filterrule.h"

namespace kestrelpix {

// A search cut to the number of tags a board takes: what it is asked for,
// and what is judged here on what it sends back.
struct TagSplit {
    QStringList sent;     // in the order typed
    QStringList filtered; // in the order typed; empty when the board takes the whole search
    FilterRule required;  // the filtered words as one rule a post must match

    bool isSplit() const { return !filtered.isEmpty(); }
};

class TagLimit
{
    Q_DECLARE_TR_FUNCTIONS(TagLimit)

public:
    // Splits the words of a search (apart by white space) for a board that
    // takes `limit` tags (0 or less: any number). The board is asked first for
    // what narrows its answer most and can least be judged here: words it
    // alone understands (order:, user:, ...) always go, whatever the limit;
    // then plain tags, metatags, patterns, "-" words, and a "~" group only
    // whole (half of one would lose the posts of the other half).
    static TagSplit split(const QString &tags, int limit);

    // "Danbooru takes 2 tags: searching for `kestrel rating:general`,
    // filtering `-comic` here"; empty when nothing was split.
    static QString message(const QString &boardName, int limit, const TagSplit &split);
};

} // namespace kestrelpix
