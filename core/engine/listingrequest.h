#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "board/board.h"
#include "board/listingreply.h"
#include "board/listingurl.h"
#include "engine/failure.h"
#include "engine/transferrequest.h"
#include "engine/transferresult.h"

namespace kestrelpix {

// A listing page is a few hundred kilobytes; a board that sends more than
// this is broken or hostile, and the body is held in memory.
inline constexpr qint64 maxListingBytes = 32 * 1024 * 1024;

// The request for one listing page at `url`, the same for a batch's pages
// and for the accounts dialog's check: credentials kept to the board's own
// origin, the board's CA file, the size cap.
TransferRequest listingRequest(const QUrl &url, const ListingAccess &access, const QString &caFile,
                               int timeoutSeconds);

// A listing transfer's end, read: its posts, or why there are none.
struct ListingRead {
    ListingPage page;
    std::optional<Failure> failure;
    bool ok() const { return !failure.has_value(); }
};

// A board's error answer becomes BoardRefused in the board's own words;
// the secrets of `board` are taken out of every word it sent. `postsAsked`
// bounds the page as parseListingReply() does.
ListingRead readListing(const TransferResult &result, const Board &board, int postsAsked = maxPostsAsked);

} // namespace kestrelpix
