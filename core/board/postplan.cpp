#include "board/postplan.h"

#include "board/asciidigits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace kestrelpix {

namespace {

using nlohmann::json;

// Ids become part of a file name: only plain digits may pass, and not so many
// that the name grows unreasonably.
constexpr std::size_t kMaxIdDigits = 20;

// The extensions a file keeps from its address: images, animations and
// videos, and zip, which Danbooru serves for its frame animations. Anything
// else, active content above all (.exe, .bat, .sh, .html, .svg, .swf, .lnk),
// is named after the reply's content type instead.
const char *const kMediaExtensions[] = {
    "jpg", "jpeg", "png", "apng", "gif", "webp", "avif", "jxl", "bmp", "tif", "tiff", "heic", "heif",
    "webm", "mp4", "m4v", "mov", "mkv", "avi",
    "zip",
};

// Content types and the media extension each is saved under.
const std::pair<const char *, const char *> kMediaContentTypes[] = {
    {"image/jpeg", ".jpg"},     {"image/pjpeg", ".jpg"},      {"image/png", ".png"},
    {"image/apng", ".apng"},    {"image/gif", ".gif"},        {"image/webp", ".webp"},
    {"image/avif", ".avif"},    {"image/jxl", ".jxl"},        {"image/bmp", ".bmp"},
    {"image/x-ms-bmp", ".bmp"}, {"image/tiff", ".tiff"},      {"image/heic", ".heic"},
    {"image/heif", ".heif"},    {"video/webm", ".webm"},      {"video/mp4", ".mp4"},
    {"video/x-m4v", ".m4v"},    {"video/quicktime", ".mov"},  {"video/x-matroska", ".mkv"},
    {"video/x-msvideo", ".avi"}, {"video/avi", ".avi"},       {"application/zip", ".zip"},
    {"application/x-zip-compressed", ".zip"},
};

bool isMediaExtension(const QString &suffix)
{
    for (const char *extension : kMediaExtensions) {
        if (suffix == QLatin1StringView(extension))
            return true;
    }
    return false;
}

std::optional<QString> idTextOf(const json &post)
{
    const auto id = post.find("id");
    if (id == post.end())
        return std::nullopt;
    if (id->is_number_unsigned())
        return QString::number(id->get<std::uint64_t>());
    if (id->is_number_integer()) {
        const auto value = id->get<std::int64_t>();
        return value < 0 ? std::nullopt : std::optional<QString>(QString::number(value));
    }
    if (id->is_string()) {
        const std::string &text = id->get_ref<const std::string &>();
        if (text.size() <= kMaxIdDigits && isAsciiDigits(text))
            return QString::fromStdString(text);
    }
    return std::nullopt;
}

// The text of a non-empty string member (or of a whole number when
// `numbers`), or nothing.
std::optional<QString> memberText(const json &post, const char *key, bool numbers = false)
{
    const auto member = post.find(key);
    if (member == post.end())
        return std::nullopt;
    if (numbers && member->is_number_unsigned())
        return QString::number(member->get<std::uint64_t>());
    if (!member->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(member->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool isWebUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

// Absolute http(s) addresses are kept; protocol- and site-relative ones are
// taken on the board's own site. Every other scheme is refused.
std::optional<QUrl> resolveAddress(const QString &text, const QUrl &boardBase)
{
    QUrl url;
    if (text.startsWith(u"//")) {
        if (!isWebUrl(boardBase))
            return std::nullopt;
        url = QUrl(boardBase.scheme() + u':' + text, QUrl::TolerantMode);
    } else if (text.startsWith(u'/')) {
        if (!isWebUrl(boardBase))
            return std::nullopt;
        url = boardBase.resolved(QUrl(text, QUrl::TolerantMode));
    } else {
        url = QUrl(text, QUrl::TolerantMode);
    }
    if (!isWebUrl(url))
        return std::nullopt;
    return url;
}

// One name of a path the board gave in pieces: it may neither climb, nor
// stand for the folder it is in, nor carry a separator or control character.
bool isPlainSegment(const QString &segment)
{
    if (segment.isEmpty() || segment == u"." || segment == u"..")
        return false;
    for (const QChar c : segment) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// "<board base>/images/<directory>/<image>", where a Gelbooru 0.2 board
// keeps the files of posts that carry no file_url. Each piece is
// percent-encoded, so "?" or "#" stays part of a name and never starts a
// query. The directory may be nested ("ab/cd").
std::optional<QUrl> gelbooruImageAddress(const QString &directory, const QString &image, const QUrl &boardBase)
{
    if (!isWebUrl(boardBase) || !isPlainSegment(image))
        return std::nullopt;
    QString path = boardBase.path(QUrl::FullyEncoded) + QStringLiteral("/images");
    for (const QString &segment : directory.split(u'/')) {
        if (!isPlainSegment(segment))
            return std::nullopt;
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(image));
    QUrl url = boardBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(path, QUrl::StrictMode);
    return isWebUrl(url) ? std::optional<QUrl>(url) : std::nullopt;
}

QString extensionOf(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QString suffix = segment.mid(dot + 1).toLower();
    return isMediaExtension(suffix) ? u'.' + suffix : QString();
}

// Danbooru and Gelbooru call the checksum md5, Gelbooru 0.2 boards hash.
// Only a well-formed one is worth comparing with anything.
QString md5Of(const json &post, Service service)
{
    std::optional<QString> text = memberText(post, "md5");
    if (!text && service == Gelbooru)
        text = memberText(post, "hash");
    if (!text || text->size() != 32)
        return {};
    const QString lower = text->toLower();
    const bool hex = std::all_of(lower.cbegin(), lower.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
    return hex ? lower : QString();
}

struct Address {
    std::optional<QUrl> url; // nothing: the post's address is unusable
    bool isOriginal = true;
};

// Where the post's file is, or nothing when the post names none at all.
std::optional<Address> addressOf(const json &post, Service service, const QUrl &boardBase)
{
    const auto fileText = memberText(post, "file_url");
    if (!fileText) {
        const auto directory = memberText(post, "directory", true);
        const auto image = memberText(post, "image");
        if (service == Gelbooru && directory && image)
            return Address{gelbooruImageAddress(*directory, *image, boardBase)};
        return std::nullopt;
    }
    Address address{resolveAddress(*fileText, boardBase)};
    // A Danbooru animation's file is a zip of frames; its large file is the
    // playable rendition. For still images the large file is only a sample.
    if (address.url && service == Danbooru && extensionOf(*address.url) == u".zip") {
        if (const auto largeText = memberText(post, "large_file_url"))
            address = Address{resolveAddress(*largeText, boardBase), false};
    }
    return address;
}

} // namespace

PostPlan planPost(const nlohmann::json &post, Service service, const QUrl &boardBase)
{
    PostPlan plan;
    const std::optional<QString> idText = post.is_object() ? idTextOf(post) : std::nullopt;
    if (!idText) {
        plan.skipReason = QStringLiteral("invalid id");
        return plan;
    }
    plan.idText = *idText;

    const std::optional<Address> address = addressOf(post, service, boardBase);
    if (!address)
        plan.skipReason = QStringLiteral("no file address");
    else if (!address->url)
        plan.skipReason = QStringLiteral("unsupported address");
    if (!plan.ok())
        return plan;

    plan.address = *address->url;
    plan.extension = extensionOf(plan.address);
    plan.md5 = md5Of(post, service);
    plan.isOriginal = address->isOriginal;
    return plan;
}

QString postFileName(int index, const QString &idText, const QString &extension)
{
    return u' ' + QString::number(index) + u' ' + idText + extension;
}

QString extensionForContentType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed().toLower();
    for (const auto &[name, extension] : kMediaContentTypes) {
        if (type == name)
            return QString::fromLatin1(extension);
    }
    return QStringLiteral(".bin");
}

} // namespace kestrelpix
