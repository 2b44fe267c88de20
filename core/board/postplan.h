#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "board/service.h"

namespace kestrelpix {

struct PostPlan {
    QString idText;     // ASCII digits only; kept on a skipped post whenever the id was valid
    QUrl address;       // absolute http or https address to fetch
    QString extension;  // a media extension (".jpg", ".webm", ...); empty: decide by the content type
    QString md5;        // the board's checksum of the original: 32 lower-case hex digits, or empty
    bool isOriginal = true; // false when a rendition is fetched instead, which md5 does not describe
    QString skipReason; // "no file address", "invalid id", "unsupported address"
    bool ok() const { return skipReason.isEmpty(); }
};

// Decides what to fetch for one post record and under which id and extension.
// boardBase resolves site-relative and protocol-relative addresses, and is
// where a Gelbooru 0.2 board keeps its images when a post gives only its
// "directory" and "image".
PostPlan planPost(const nlohmann::json &post, Service service, const QUrl &boardBase);

// " <index> <id><extension>": the name of a post's file inside the batch folder.
QString postFileName(int index, const QString &idText, const QString &extension);

// The media extension for a reply's content type, for an address without
// one of its own; ".bin" for every type that is no image, video or zip.
QString extensionForContentType(const QByteArray &contentType);

} // namespace kestrelpix
