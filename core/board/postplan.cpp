#include "board/postplan.h"

#include <cstdint>
#include <optional>

namespace kestrelpix {

namespace {

using nlohmann::json;

// Ids become part of a file name: only plain digits may pass, and not so many
// that the name grows unreasonably.
constexpr std::size_t kMaxIdDigits = 20;

bool isDigits(const std::string &text)
{
    if (text.empty() || text.size() > kMaxIdDigits)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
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
    if (id->is_string() && isDigits(id->get_ref<const std::string &>()))
        return QString::fromStdString(id->get<std::string>());
    return std::nullopt;
}

// The text of a non-empty string member, or nothing.
std::optional<QString> addressText(const json &post, const char *key)
{
    const auto member = post.find(key);
    if (member == post.end() || !member->is_string())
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

QString extensionOf(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QString suffix = segment.mid(dot + 1).toLower();
    if (suffix.isEmpty() || suffix.size() > 5)
        return {};
    for (const QChar c : suffix) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return {};
    }
    return u'.' + suffix;
}

PostPlan skipped(const QString &reason)
{
    PostPlan plan;
    plan.skipReason = reason;
    return plan;
}

} // namespace

PostPlan planPost(const nlohmann::json &post, Service service, const QUrl &boardBase)
{
    const std::optional<QString> idText = post.is_object() ? idTextOf(post) : std::nullopt;
    if (!idText)
        return skipped(QStringLiteral("invalid id"));

    const auto fileText = addressText(post, "file_url");
    if (!fileText)
        return skipped(QStringLiteral("no file address"));
    auto address = resolveAddress(*fileText, boardBase);
    if (!address)
        return skipped(QStringLiteral("unsupported address"));

    // A Danbooru animation's file is a zip of frames; its large file is the
    // playable rendition. For still images the large file is only a sample.
    if (service == Danbooru && extensionOf(*address) == u".zip") {
        if (const auto largeText = addressText(post, "large_file_url")) {
            address = resolveAddress(*largeText, boardBase);
            if (!address)
                return skipped(QStringLiteral("unsupported address"));
        }
    }

    PostPlan plan;
    plan.idText = *idText;
    plan.address = *address;
    plan.extension = extensionOf(*address);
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
    static const std::pair<const char *, const char *> kTypes[] = {
        {"image/jpeg", ".jpg"}, {"image/png", ".png"},   {"image/gif", ".gif"},
        {"image/webp", ".webp"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"},
    };
    for (const auto &[name, extension] : kTypes) {
        if (type == name)
            return QString::fromLatin1(extension);
    }
    return QStringLiteral(".bin");
}

} // namespace kestrelpix
