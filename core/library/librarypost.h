#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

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
    QDateTime savedAt;    // invalid: now
};

} // namespace kestrelpix
