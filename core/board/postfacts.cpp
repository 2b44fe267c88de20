/*
 * Turns a post read from a listing into the facts a filter judges, with PostFacts::unknown for
 * missing numbers.
 */
#include "board/postfacts.h"

namespace kestrelpix {

PostFacts readPostFacts(const Post &post)
{
    PostFacts facts;
    bool ok = false;
    const qint64 id = post.idText.toLongLong(&ok);
    // A failed conversion, as of an empty or overlong id, yields 0, which would pass for a real
    // id.
    facts.id = ok ? id : PostFacts::unknown;
    for (const PostTag &tag : post.tags)
        facts.tags << tag.name;
    facts.rating = post.rating;
    facts.score = post.score.value_or(PostFacts::unknown);
    facts.width = post.width > 0 ? post.width : PostFacts::unknown;
    facts.height = post.height > 0 ? post.height : PostFacts::unknown;
    facts.extension = post.originalExtension.isEmpty() ? post.extension : post.originalExtension;
    return facts;
}

} // namespace kestrelpix
