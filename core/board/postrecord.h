#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

#include "board/post.h"

namespace kestrelpix {

// Readers of the parts of a post record that families share. Each takes
// only what has the right shape and says nothing otherwise.
namespace postrecord {

// A post id as ASCII digits (a number, or a string of digits), or nothing.
std::optional<QString> idText(const nlohmann::json &record, const char *key = "id");

// The text of a non-empty string member (or of a whole number when
// `numbers`), trimmed, or nothing.
std::optional<QString> text(const nlohmann::json &record, const char *key, bool numbers = false);

// A non-negative whole number member (or a string of digits), or nothing.
std::optional<qint64> number(const nlohmann::json &record, const char *key);

// A whole number member that may be negative (a score), or nothing.
std::optional<qint64> signedNumber(const nlohmann::json &record, const char *key);

bool isWebUrl(const QUrl &url);

// Absolute http(s) addresses are kept; protocol- and site-relative ones are
// taken on the board's own site. Every other scheme is refused.
std::optional<QUrl> resolveAddress(const QString &text, const QUrl &boardBase);

// One name of a path the board gave in pieces: it may neither climb, nor
// stand for the folder it is in, nor carry a separator or control character.
bool isPlainSegment(const QString &segment);

// The media extension (".png") of the address's last path segment, or empty
// for any other suffix.
QString mediaExtensionOf(const QUrl &url);
// The same for a bare extension as a board names it ("png", ".PNG").
QString mediaExtension(const QString &suffix);

// A checksum of `kind` written in hex (either case), or an empty one when
// the text is not one.
Checksum checksum(ChecksumKind kind, const std::optional<QString> &text);

// The post's file at `address` (nothing: the record names no file), its
// extension from the address and its checksum: what every family fills the
// same way once it has found them.
void setFile(Post &post, const std::optional<std::optional<QUrl>> &address);

} // namespace postrecord

} // namespace kestrelpix
