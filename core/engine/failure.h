#pragma once

#include <QMetaType>
#include <QString>

namespace kestrelpix {

// What went wrong, as a program can tell it apart. The words a person reads
// are made from it by describeFailure() alone.
enum class FailureKind {
    Network,            // no connection, or it broke; detail: the system's reason
    TimedOut,           // nothing arrived for the whole time-out
    TooSlow,            // data trickled in below the minimum speed for the time-out
    HttpStatus,         // the server answered with an error status
    Incomplete,         // the body ended before its announced length
    TooLarge,           // a listing past its size cap
    BadEncoding,        // a compressed body that could not be decoded
    WebPage,            // a web page where a media file was expected
    EmptyBody,          // a file of no bytes
    NotWritable,        // the file could not be written; detail: the system's reason
    FolderNotMade,      // the batch's folder could not be made; path: it; detail: the system's reason
    BrokenLink,         // a part of the folder is a link to nothing; path: the link; detail: where it points
    FolderRefused,      // the system makes no folders where the folder would be; detail: the folder that refuses
    UnsupportedAddress, // an address that is not http or https
    RedirectRefused,    // a listing redirected away from the board's own origin
    TooManyRedirects,
    ChecksumMismatch,   // the bytes do not match the checksum the board gave
    Tls,                // the secure connection could not be set up or verified
    BoardRefused,       // the board answered a listing with an error; detail: its message
    BadListing,         // the board's listing could not be read; detail: all of what was wrong
    BadSettings,        // the settings forbid the request; detail: which and why
    InvalidId,          // a post without a usable id
    NoFileAddress,      // a post without a file address (hidden or banned posts)
    PagingLimit,        // a page past the board's last numbered one, for a search in its own order
    Withheld,           // the board keeps the post's file back (deleted, or only for accounts)
    LibraryUnusable,    // the library's file could not be opened or written; path: the file, detail: why
};

struct Failure {
    FailureKind kind = FailureKind::Network;
    int httpStatus = 0; // for HttpStatus and BoardRefused
    QString detail;     // the system's reason or the board's own words; never a secret
    QString path;       // the file or folder concerned; a folder ends in a separator

    static Failure of(FailureKind kind, QString detail = {}) { return Failure{kind, 0, std::move(detail), {}}; }
    static Failure ofStatus(FailureKind kind, int httpStatus, QString detail = {})
    {
        return Failure{kind, httpStatus, std::move(detail), {}};
    }
    static Failure at(FailureKind kind, QString path, QString detail = {})
    {
        return Failure{kind, 0, std::move(detail), std::move(path)};
    }

    bool operator==(const Failure &other) const = default;
};

// One line of plain words for a person.
QString describeFailure(const Failure &failure);

// Whether a listing failed because the board wants an account, or another
// one (401, 403): said by the board itself, or by a server in front of it.
bool isAccountRefusal(const Failure &failure);

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::Failure)
