#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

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

// "Kestrelpix/1.0", plus " (user <login>)" when a Danbooru login is set.
QByteArray userAgent(const BoardSettings &settings);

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
