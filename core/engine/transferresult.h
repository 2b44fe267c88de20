#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "engine/failure.h"

namespace kestrelpix {

// How one Transfer ended, after all its hops and tries.
struct TransferResult {
    std::optional<Failure> failure; // none: the body is in `body` or saved at savedPath
    int httpStatus = 0;
    qint64 bytes = 0;      // body bytes of the last try
    QByteArray contentType;
    QString savedPath;     // files
    QByteArray body;       // listings; the start of an error reply for either kind
    int tries = 0;

    bool ok() const { return !failure.has_value(); }
};

} // namespace kestrelpix
