#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "board/service.h"

namespace kestrelpix {

struct PostPlan {
    QString idText;     // ASCII digits only
    QUrl address;       // absolute http or https address to fetch
    QString extension;  // ".jpg", ".webm", ...; empty when the address has none
    QString skipReason; // "no file address", "invalid id", "unsupported address"
    bool ok() const { return skipReason.isEmpty(); }
};

// Decides what to fetch for one post record and under which id and extension.
// boardBase resolves site-relative and protocol-relative addresses.
PostPlan planPost(const nlohmann::json &post, Service service, const QUrl &boardBase);

// " <index> <id><extension>": the name of a post's file inside the batch folder.
QString postFileName(int index, const QString &idText, const QString &extension);

// The extension for a reply's content type when the address had none.
QString extensionForContentType(const QByteArray &contentType);

} // namespace kestrelpix
