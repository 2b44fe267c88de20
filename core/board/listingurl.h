#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

#include "board/board.h"
#include "board/boardfamily.h"

namespace kestrelpix {

// Pieces of listing addresses that families share.
namespace listingquery {
// A query value, percent-encoded; a few readable characters stay as they are.
QString value(const QString &text);
// The tags as a query value. encodeTags has already written apostrophes as
// "%27"; everything else the user typed is taken literally, a "%" included.
QString tags(const QString &encodedTags);
// The tags with one more search term after them.
QString withTerm(const QString &encodedTags, const QString &term);
// The base address with `path` after its own path and `query` as the query.
QUrl address(const QUrl &base, const QString &path, const QString &query);
} // namespace listingquery

// Text for a header line: control characters removed, so that it cannot
// break or extend the line.
QByteArray headerSafe(const QString &text);

// "Kestrelpix/<version>": the user agent of every request; boards' listings
// may add to it (userAgent()).
QByteArray programAgent();

// The address of one listing page of `board` (its account in it when the
// family sends it there), from its base address as boardBaseUrl() gives it.
// Invalid when the base is, or when the family cannot ask for that position.
QUrl listingUrl(const Board &board, const QUrl &boardBase, const QString &encodedTags,
                const ListingPosition &position, int postsPerPage = 0);
// The same from the board's host setting; invalid when that is unusable.
QUrl listingUrl(const Board &board, const QString &encodedTags, const ListingPosition &position,
                int postsPerPage = 0);

// False when the tags choose another order than newest first (order:,
// sort:, random: and the like): then the posts below the lowest id seen are
// not the rest of the listing, and a batch ends where numbered pages end.
bool canContinueById(const QString &encodedTags);

// The User-Agent of the board's own listings; its family may name the
// account in it. File hosts get programAgent() alone.
QByteArray userAgent(const Board &board);

// How a batch reaches one board's listings, the same for every page.
struct ListingAccess {
    QUrl base;            // the board's base address
    QByteArray userAgent;
    // HTTP Basic credentials; empty: none.
    QString basicUser;
    QString basicPassword;
    QList<std::pair<QByteArray, QByteArray>> headers; // the family's own, credentials included
    int minIntervalMs = 0; // fewest milliseconds between two listing requests
    QString error; // non-empty: send nothing; says why in plain words
    bool ok() const { return error.isEmpty(); }
};

// Refused (error set) when credentials would travel over plain HTTP to
// anything but a loopback address, or when the host value is unusable.
ListingAccess listingAccess(const Board &board);

} // namespace kestrelpix
