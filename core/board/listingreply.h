#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "board/boardfamily.h"

#include <vector>

namespace kestrelpix {

struct ListingPage {
    std::vector<nlohmann::json> posts; // in page order
    QString error;                     // plain words, fit for the console; never holds a secret
    bool ok() const { return error.isEmpty(); }
};

// The most posts any listing page is taken to ask for.
inline constexpr int maxPostsAsked = 1000;

// How many posts a listing page of `family` asks for: the page size given
// (at most maxPostsAsked) where the family sends one, else its default.
int postsAskedFor(const BoardFamily &family, int postsPerPage);

// Reads one listing reply. Accepts a top-level array, an object with the
// array in `postsMember` (the family's, "post" say), an object with only
// "@attributes", null, {}, [] and an empty or blank body (with a 2xx
// status). Never throws.
//
// A page that lists more than twice postsAsked posts (postsAsked is capped at
// maxPostsAsked) is refused as a whole with one message, and so is a reply
// with far more values than that many posts hold, or nested deeper than a
// listing is: the reply is read as a stream and stops the moment a bound is
// passed, so that memory and time stay small whatever a board sends. Pass
// postsAskedFor() of the listing's family and page size, and the member that
// holds the posts when the family wraps them in an object.
ListingPage parseListingReply(int httpStatus, const QByteArray &body, int postsAsked = maxPostsAsked,
                              const QByteArray &postsMember = QByteArrayLiteral("post"));

// What an error reply says in the board's own words (a JSON message, an
// HTML page's title, a first line of text), shortened to one line; empty
// when it says nothing readable. May echo secrets: redact before showing.
QString boardMessage(const QByteArray &body);

} // namespace kestrelpix
