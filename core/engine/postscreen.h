#pragma once

#include <QString>

#include "board/postfacts.h"

namespace kestrelpix {

// Which listed posts a batch leaves out before anything is fetched for
// them: a blacklist, or the words of a search the board was not asked for.
class PostScreen
{
public:
    virtual ~PostScreen() = default;
    // Why the post is left out, in words for a person; empty when it is fetched.
    virtual QString reasonToLeaveOut(const PostFacts &post) const = 0;
};

} // namespace kestrelpix
