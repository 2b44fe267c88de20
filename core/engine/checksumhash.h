#pragma once

#include <QCryptographicHash>

#include <optional>

#include "board/post.h"

namespace kestrelpix {

// The hash that makes a checksum of that kind; none for ChecksumKind::None.
inline std::optional<QCryptographicHash::Algorithm> hashAlgorithm(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::Md5:
        return QCryptographicHash::Md5;
    case ChecksumKind::Sha1:
        return QCryptographicHash::Sha1;
    case ChecksumKind::Sha512:
        return QCryptographicHash::Sha512;
    case ChecksumKind::None:
        break;
    }
    return std::nullopt;
}

} // namespace kestrelpix
