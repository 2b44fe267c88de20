#pragma once

#include <QString>
#include <QStringList>

#include <limits>

#include "board/post.h"

namespace kestrelpix {

// What a listing tells of a post that a filter can judge it by.
struct PostFacts {
    // A number the board did not give.
    static constexpr qint64 unknown = std::numeric_limits<qint64>::min();

    qint64 id = unknown;
    QStringList tags;  // as the board spells them
    QString rating;    // the board's letter or word ("g", "explicit", "safe", ...)
    qint64 score = unknown;
    qint64 width = unknown;
    qint64 height = unknown;
    QString extension; // with or without its dot, any case
};

// The facts of a post as its family read them from the listing.
PostFacts readPostFacts(const Post &post);

} // namespace kestrelpix
