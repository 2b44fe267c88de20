#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kestrelpix {

// The checksums boards give for a post's file.
enum class ChecksumKind { None, Md5, Sha1, Sha512 };

struct Checksum {
    ChecksumKind kind = ChecksumKind::None;
    QByteArray hex; // lower-case hex digits of the right length for the kind; empty with None

    bool isEmpty() const { return kind == ChecksumKind::None; }
    bool operator==(const Checksum &other) const = default;
};

struct PostTag {
    QString name;
    QString category; // "artist", "character", ...; empty where the board gives none
};

// Why a post's file is not fetched.
enum class PostSkip {
    None,
    InvalidId,          // no id, or one that is not a plain number
    NoFileAddress,      // the post names no file
    UnsupportedAddress, // the address is not http(s), or climbs out of the board's images
    Withheld,           // the board keeps the file back (deleted, or only for accounts)
};

// One post as a family reads it from the board's record: plain data, the
// same for every family. Everything in it came from the board and has been
// checked for its shape, not for its truth.
struct Post {
    QString idText;          // ASCII digits only; empty when the record has no usable id
    QUrl file;               // absolute http or https address to fetch; empty when skipped
    PostSkip skip = PostSkip::None;
    bool isOriginal = true;  // false when a rendition is fetched, which the checksum does not describe
    Checksum checksum;       // of the original file
    QString extension;       // a media extension (".jpg", ".webm", ...); empty: decide by the content type
    QString originalExtension; // the original's type as the board names it, where the file fetched is a rendition
    qint64 size = -1;        // bytes; -1: not given
    int width = 0;           // 0: not given
    int height = 0;
    std::optional<qint64> score;
    std::vector<PostTag> tags;
    QString rating;
    QString source;

    bool ok() const { return skip == PostSkip::None; }
    bool isWithheld() const { return skip == PostSkip::Withheld; }
    // The checksum a fetched file is held to: the board's, when the file is
    // the original it describes.
    Checksum expectedChecksum() const { return isOriginal ? checksum : Checksum{}; }
};

} // namespace kestrelpix
