#pragma once

#include <QNetworkRequest>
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

// The address with every secret query value replaced by "***", fit for
// showing or logging.
QString maskedAddress(const QUrl &url);

// The User-Agent of every request: "Kestrelpix/1.0", plus " (user <login>)"
// when the request is a Danbooru listing and a Danbooru login is set. The
// account is named to that board alone: never to Gelbooru, never to a file
// host (no listingOf).
QByteArray userAgent(const BoardSettings &settings, std::optional<Service> listingOf = std::nullopt);

struct ListingRequest {
    QNetworkRequest request;
    QString error; // non-empty: do not send; says why in plain words
    bool ok() const { return error.isEmpty(); }
};

// The complete request for one listing page: address, User-Agent and, for
// Danbooru with login and key, Basic authorization. Refused (error set) when
// credentials would travel over plain HTTP to anything but a loopback address,
// or when the host value is unusable.
ListingRequest listingRequest(Service service, const QString &encodedTags, int page,
                              const BoardSettings &settings, const QString &limit = {});

} // namespace kestrelpix
