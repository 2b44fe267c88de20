#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

#include "board/boardsettings.h"
#include "board/service.h"

namespace kestrelpix {

// The address of one listing page. Gelbooru pages are 0-based on the wire
// (pid = page - 1); Danbooru pages are 1-based and carry &limit= when given.
// The Gelbooru key and user id are in the query when both are set; Danbooru
// credentials never are (they travel in the Authorization header).
// Returns an invalid QUrl when the host value is unusable.
QUrl listingUrl(Service service, const QString &encodedTags, int page,
                const BoardSettings &settings, const QString &limit = {});
// The same from the board's base address as boardBaseUrl() gives it, so that
// a batch reads its host setting once.
QUrl listingUrl(Service service, const QUrl &boardBase, const QString &encodedTags, int page,
                const BoardSettings &settings, const QString &limit = {});

// Boards answer page numbers only so far into a search: Danbooru refuses
// pages past 1000 (HTTP 410), Gelbooru offsets past 20,000 posts. Its pages
// hold 100 posts, as no page size is sent to it.
inline constexpr int kDanbooruLastPage = 1000;
inline constexpr int kGelbooruLastOffset = 20000;
inline constexpr int kGelbooruPostsPerPage = 100;

// The last page a board serves by number (1000 on Danbooru, 200 on
// Gelbooru). Further pages are asked for below the lowest id seen so far.
int lastNumberedPage(Service service);

// The board's name for a person ("Danbooru").
QString boardName(Service service);

// How many tags the board takes in one search without an upgraded account;
// 0: any number.
int defaultTagLimit(Service service);

// The address of the listing page of the posts with ids below beforeId,
// newest first: Danbooru "page=b<id>"; Gelbooru has no such paging, so
// "id:<<id>" is added to the tags and the page index starts again at 0.
// Invalid for a beforeId below 1 and for an unusable host.
QUrl listingUrlBelowId(Service service, const QString &encodedTags, qint64 beforeId,
                       const BoardSettings &settings, const QString &limit = {});
QUrl listingUrlBelowId(Service service, const QUrl &boardBase, const QString &encodedTags, qint64 beforeId,
                       const BoardSettings &settings, const QString &limit = {});

// False when the tags choose another order than newest first (order:,
// sort:, random: and the like): then the posts below the lowest id seen are
// not the rest of the listing, and a batch ends at lastNumberedPage().
bool canContinueById(const QString &encodedTags);

// The User-Agent of every request: "Kestrelpix/1.0", plus " (user <login>)"
// when the request is a Danbooru listing and a Danbooru login is set. The
// account is named to that board alone: never to Gelbooru, never to a file
// host (no listingOf).
QByteArray userAgent(const BoardSettings &settings, std::optional<Service> listingOf = std::nullopt);

// How a batch reaches one board's listings, the same for every page.
struct ListingAccess {
    QUrl base;            // the board's base address
    QByteArray userAgent;
    // HTTP Basic credentials (Danbooru with login and key); empty: none.
    QString basicUser;
    QString basicPassword;
    QString error; // non-empty: send nothing; says why in plain words
    bool ok() const { return error.isEmpty(); }
};

// Refused (error set) when credentials would travel over plain HTTP to
// anything but a loopback address, or when the host value is unusable.
ListingAccess listingAccess(Service service, const BoardSettings &settings);

} // namespace kestrelpix
