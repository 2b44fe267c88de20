/*
 * Turns loosely typed members of a board's JSON record into checked values: ids, texts, numbers,
 * web addresses, media extensions and checksums. The readers look a key up and answer with an
 * empty optional when the member is missing or has the wrong shape, so a bad member need not cost
 * the whole record. An address text goes through resolveAddress, whose result fits the inner
 * optional that setFile takes; setFile then stores it in the Post or marks why the post is
 * skipped. The functions share no state between calls.
 */
#include "board/postrecord.h"

#include "board/asciidigits.h"
#include "board/postfilename.h"

#include <algorithm>
#include <cstdint>

namespace kestrelpix::postrecord {

using nlohmann::json;

namespace {

// The extensions a file keeps from its address: images, animations and
// videos, and zip, which Danbooru serves for its frame animations. Anything
// else, active content above all (.exe, .bat, .sh, .html, .svg, .swf, .lnk),
// is named after the reply's content type instead.
const char *const kMediaExtensions[] = {
    "jpg", "jpeg", "png", "apng", "gif", "webp", "avif", "jxl", "bmp", "tif", "tiff", "heic", "heif",
    "webm", "mp4", "m4v", "mov", "mkv", "avi",
    "zip",
};

bool isMediaExtension(const QString &suffix)
{
    return std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                       [&](const char *extension) { return suffix == QLatin1StringView(extension); });
}

// The text length that checksum demands for a kind. None gives 0, so no non-empty text passes for
// it.
int hexDigits(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::Md5:
        return 32;
    case ChecksumKind::Sha1:
        return 40;
    case ChecksumKind::Sha512:
        return 128;
    case ChecksumKind::None:
        break;
    }
    return 0;
}

} // namespace

std::optional<QString> idText(const json &record, const char *key)
{
    // On a value that is no object, find gives end(), so such a record is treated like one without
    // the key.
    const auto id = record.find(key);
    if (id == record.end())
        return std::nullopt;
    // Unsigned comes first because is_number_integer is true for unsigned values too, and an id
    // above INT64_MAX read as int64 would turn negative and be refused.
    if (id->is_number_unsigned())
        return QString::number(id->get<std::uint64_t>());
    if (id->is_number_integer()) {
        const auto value = id->get<std::int64_t>();
        return value < 0 ? std::nullopt : std::optional<QString>(QString::number(value));
    }
    if (id->is_string()) {
        const std::string &digits = id->get_ref<const std::string &>();
        // A string id keeps its leading zeros: "007" stays "007", while the number 7 gives "7".
        if (digits.size() <= postfilename::maxIdDigits && isAsciiDigits(digits))
            return QString::fromStdString(digits);
    }
    return std::nullopt;
}

std::optional<QString> text(const json &record, const char *key, bool numbers)
{
    const auto member = record.find(key);
    if (member == record.end())
        return std::nullopt;
    // A negative or fractional number fails this test and then the string test below, so it gives
    // nothing even with `numbers` set.
    if (numbers && member->is_number_unsigned())
        return QString::number(member->get<std::uint64_t>());
    if (!member->is_string())
        return std::nullopt;
    const QString trimmed = QString::fromStdString(member->get<std::string>()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<qint64> number(const json &record, const char *key)
{
    const auto member = record.find(key);
    if (member == record.end())
        return std::nullopt;
    if (member->is_number_unsigned() && member->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return qint64(member->get<std::uint64_t>());
    // An unsigned value too large for the branch above arrives here as well, but 2^63 converts to
    // a negative int64 and is refused.
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0)
        return member->get<std::int64_t>();
    if (member->is_string()) {
        const std::string &digits = member->get_ref<const std::string &>();
        bool ok = false;
        const qint64 value = QByteArray::fromStdString(digits).toLongLong(&ok);
        // Eighteen digits stay below INT64_MAX, which has nineteen. The digits test is needed
        // beside ok because toLongLong also accepts a sign or surrounding spaces.
        if (digits.size() <= 18 && isAsciiDigits(digits) && ok)
            return value;
    }
    return std::nullopt;
}

std::optional<qint64> signedNumber(const json &record, const char *key)
{
    const auto member = record.find(key);
    // Takes integers stored as signed, such as -3. Unsigned ones are left to number() for its
    // range check, as are strings.
    if (member != record.end() && member->is_number_integer() && !member->is_number_unsigned())
        return member->get<std::int64_t>();
    return number(record, key);
}

bool isWebUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

std::optional<QUrl> resolveAddress(const QString &address, const QUrl &boardBase)
{
    QUrl url;
    // Must be tested before the single slash, which would match these too. On an https board
    // "//host/a.png" gets "https:" put in front.
    if (address.startsWith(u"//")) {
        if (!isWebUrl(boardBase))
            return std::nullopt;
        url = QUrl(boardBase.scheme() + u':' + address, QUrl::TolerantMode);
    } else if (address.startsWith(u'/')) {
        if (!isWebUrl(boardBase))
            return std::nullopt;
        url = boardBase.resolved(QUrl(address, QUrl::TolerantMode));
    } else {
        url = QUrl(address, QUrl::TolerantMode);
    }
    // Also refuses text with neither scheme nor leading slash, such as "a/b.png", which is not
    // resolved against the board.
    if (!isWebUrl(url))
        return std::nullopt;
    return url;
}

bool isPlainSegment(const QString &segment)
{
    if (segment.isEmpty() || segment == u"." || segment == u"..")
        return false;
    return std::none_of(segment.cbegin(), segment.cend(), [](QChar c) {
        return c == u'/' || c == u'\\' || c.category() == QChar::Other_Control;
    });
}

QString mediaExtension(const QString &suffix)
{
    // One leading dot is dropped: ".PNG" becomes "png" and gives ".png", while "..png" leaves
    // ".png", which is not in the list.
    const QString bare = (suffix.startsWith(u'.') ? suffix.mid(1) : suffix).toLower();
    return isMediaExtension(bare) ? u'.' + bare : QString();
}

QString mediaExtensionOf(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    // The last segment is cut out before the dot is sought, so "/v1.2/image" gives no extension
    // instead of "2/image". The query is not part of path().
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    return dot < 0 ? QString() : mediaExtension(segment.mid(dot + 1));
}

Checksum checksum(ChecksumKind kind, const std::optional<QString> &hex)
{
    if (!hex || hex->size() != hexDigits(kind))
        return {};
    // Lower-cased so that the same checksum written in either case gives equal bytes.
    const QString lower = hex->toLower();
    const bool isHex = std::all_of(lower.cbegin(), lower.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
    return isHex ? Checksum{kind, lower.toLatin1()} : Checksum{};
}

// The outer optional is empty when the record names no file, the inner one when it names an
// address that was refused. In both cases file and extension stay as they were.
void setFile(Post &post, const std::optional<std::optional<QUrl>> &address)
{
    if (!address) {
        post.skip = PostSkip::NoFileAddress;
        return;
    }
    if (!*address) {
        post.skip = PostSkip::UnsupportedAddress;
        return;
    }
    post.file = **address;
    // An extension the caller has already set wins over the address's suffix, so it has to be set
    // before this call.
    if (post.extension.isEmpty())
        post.extension = mediaExtensionOf(post.file);
}

} // namespace kestrelpix::postrecord
