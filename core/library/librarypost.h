#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

#include "board/post.h"

namespace kestrelpix {

struct LibraryTag {
    QString name;
    QString category; // empty where the board does not say

    bool operator==(const LibraryTag &other) const = default;
};

// What the library keeps of one saved file and its post. Fields the caller
// does not know stay empty and do not overwrite what an earlier record said
// (a file joined from its name alone keeps the tags a listing gave before).
struct LibraryPost {
    QString board;        // the board's name
    QString postId;       // ASCII digits
    QString checksumKind; // "md5", ...; empty: unknown
    QString checksum;     // lower-case hex
    qint64 size = -1;     // bytes; -1: unknown
    QString extension;    // ".jpg", ...
    QString rating;
    QString source;
    std::vector<LibraryTag> tags; // empty: unknown (not "no tags")
    QByteArray listing;   // the post as the board listed it (JSON, secrets removed); empty: unknown
    QString filePath;     // absolute path of the saved file
    QString search;       // the search that saved it ("board: tags"); empty: unknown
    // When the file was saved; invalid for a file found there: now, if the
    // library did not have it, else the time it had.
    QDateTime savedAt;
};

// A run of a search that went to its end, whether or not it saved anything:
// what tells a user when the search was last updated.
struct LibrarySearchRun {
    QString board;  // the board's name
    QString search; // as LibraryPost::search names it
    QDateTime endedAt; // invalid: now
};

// How the library names a checksum kind ("md5", "sha1", "sha512"; empty for none).
inline QString checksumKindName(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::Md5:
        return QStringLiteral("md5");
    case ChecksumKind::Sha1:
        return QStringLiteral("sha1");
    case ChecksumKind::Sha512:
        return QStringLiteral("sha512");
    case ChecksumKind::None:
        break;
    }
    return {};
}

// A checksum as the library keeps it; empty for a kind it does not know.
inline Checksum libraryChecksum(const QString &kind, const QString &hex)
{
    for (const ChecksumKind known : {ChecksumKind::Md5, ChecksumKind::Sha1, ChecksumKind::Sha512}) {
        if (kind == checksumKindName(known) && !hex.isEmpty())
            return Checksum{known, hex.toLatin1().toLower()};
    }
    return {};
}

} // namespace kestrelpix
