#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "board/post.h"

class QThreadPool;

namespace kestrelpix {

class BatchFolder;

// One request, listing or file. Both go through the same Transfer; what
// differs between them is only these options.
struct TransferRequest {
    enum class Kind { Listing, File };

    // HTTP Basic credentials, for the board's own listings only.
    struct Credentials {
        QString user;
        QString password;
        bool isSet() const { return !user.isEmpty(); }
    };

    // Where a file's body is saved: " <index> <id><extension>" inside folder.
    // An empty extension is taken from the reply's content type.
    struct SaveTarget {
        BatchFolder *folder = nullptr;
        QThreadPool *workers = nullptr; // where its blocks are written
        QString baseName;
        QString extension;
        Checksum expected; // kind None: not checked
    };

    QUrl url;
    Kind kind = Kind::File;
    // Redirects are followed only within the first address's scheme, host
    // and port: a listing may carry the account's credentials.
    bool sameOriginRedirectsOnly = false;
    Credentials credentials;
    QByteArray userAgent;
    // More header lines ("Name: value"), for the board's own listings only.
    QList<QByteArray> headers;
    // Most body bytes kept, counted as they arrive; -1: no cap.
    qint64 sizeCap = -1;
    // A transfer that sends nothing, or less than a small minimum speed, for
    // this long is abandoned; every redirect hop and retry starts afresh.
    int timeoutSeconds = 30;
    QString caFile; // PEM; empty: the system's certificate authorities
    // What the server is told we accept. Whatever it sends anyway is
    // decoded, never stored compressed.
    QByteArray acceptEncoding = QByteArrayLiteral("identity");
    SaveTarget save; // files only
};

} // namespace kestrelpix
