#include "board/szuruboorufamily.h"

#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrelpix {

namespace {

// More is answered with 400.
constexpr int kMaxPostsPerPage = 100;

// Only what a post's file and its facts need: a full post carries its
// comments, notes and relations, many times the size.
const QString kFields = QStringLiteral("id,contentUrl,checksum,checksumMD5,fileSize,canvasWidth,canvasHeight,"
                                       "tags,safety,source,score");

// "data/posts/…" is relative to the site's root, which is the board's base
// address (the API lives under it, at /api). Each piece must be a plain name,
// so that nothing climbs out of the site.
std::optional<QUrl> contentAddress(const QString &text, const QUrl &boardBase)
{
    // Absolute or site-relative: a board that keeps its data on another host.
    if (text.startsWith(u'/') || text.contains(QStringLiteral("://")))
        return postrecord::resolveAddress(text, boardBase);
    if (!postrecord::isWebUrl(boardBase) || text.contains(u'?') || text.contains(u'#') || text.contains(u':'))
        return std::nullopt;
    for (const QString &segment : text.split(u'/')) {
        if (!postrecord::isPlainSegment(QUrl::fromPercentEncoding(segment.toUtf8())))
            return std::nullopt;
    }
    QUrl url = boardBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    url.setPath(url.path(QUrl::FullyEncoded) + u'/' + text, QUrl::TolerantMode);
    return postrecord::isWebUrl(url) ? std::optional<QUrl>(url) : std::nullopt;
}

std::vector<PostTag> tagsOf(const nlohmann::json &record)
{
    std::vector<PostTag> tags;
    const auto list = record.find("tags");
    if (list == record.end() || !list->is_array())
        return tags;
    for (const nlohmann::json &tag : *list) {
        if (!tag.is_object())
            continue;
        // A tag's first name is the one it is shown under; the rest are aliases.
        const auto names = tag.find("names");
        if (names == tag.end() || !names->is_array() || names->empty() || !names->front().is_string())
            continue;
        const QString name = QString::fromStdString(names->front().get<std::string>()).trimmed();
        if (!name.isEmpty())
            tags.push_back(PostTag{name, postrecord::text(tag, "category").value_or(QString())});
    }
    return tags;
}

} // namespace

QString SzurubooruFamily::key() const
{
    return QStringLiteral("szurubooru");
}

QString SzurubooruFamily::displayName() const
{
    return QStringLiteral("szurubooru");
}

FamilyLimits SzurubooruFamily::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = kMaxPostsPerPage;
    // Pages are offsets, so a page size is always sent.
    limits.defaultPostsPerPage = kMaxPostsPerPage;
    // Offsets go as deep as the search does.
    limits.lastNumberedPage = 1'000'000;
    limits.sendsPageSize = true;
    return limits;
}

AccountFields SzurubooruFamily::accountFields() const
{
    AccountFields fields;
    fields.userKey = QStringLiteral("user");
    fields.userLabel = QCoreApplication::translate("BoardFamily", "user name");
    fields.userHint = QCoreApplication::translate("BoardFamily", "Your %1 user name");
    fields.keyHint = QCoreApplication::translate("BoardFamily", "A login token made in your %1 account settings; kept secret");
    fields.parts = QCoreApplication::translate("BoardFamily", "user name and token");
    fields.need = QCoreApplication::translate("BoardFamily", "a user name and token");
    return fields;
}

QUrl SzurubooruFamily::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &) const
{
    const ListingPosition &at = query.position;
    if (at.aboveId > 0)
        return {};
    const int limit = query.postsPerPage > 0 ? std::min(query.postsPerPage, kMaxPostsPerPage) : kMaxPostsPerPage;
    // Its ranges are inclusive: "id:..N" holds N itself.
    const QString search = at.belowId > 0
                               ? listingquery::withTerm(query.encodedTags, QStringLiteral("id:..") + QString::number(at.belowId - 1))
                               : query.encodedTags;
    const qint64 offset = at.belowId > 0 ? 0 : qint64(std::max(at.page, 1) - 1) * limit;
    const QString text = QStringLiteral("offset=") + QString::number(offset) + QStringLiteral("&limit=")
                         + QString::number(limit) + QStringLiteral("&query=") + listingquery::tags(search)
                         + QStringLiteral("&fields=") + listingquery::value(kFields);
    return listingquery::address(base, QStringLiteral("/api/posts/"), text);
}

bool SzurubooruFamily::refusesPaging(int, const QByteArray &) const
{
    return false;
}

Post SzurubooruFamily::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;

    std::optional<std::optional<QUrl>> address;
    if (const auto content = postrecord::text(record, "contentUrl"))
        address = contentAddress(*content, boardBase);
    postrecord::setFile(post, address);
    if (!post.ok())
        return post;

    post.checksum = postrecord::checksum(ChecksumKind::Sha1, postrecord::text(record, "checksum"));
    if (post.checksum.isEmpty())
        post.checksum = postrecord::checksum(ChecksumKind::Md5, postrecord::text(record, "checksumMD5"));
    post.size = postrecord::number(record, "fileSize").value_or(-1);
    post.width = int(postrecord::number(record, "canvasWidth").value_or(0));
    post.height = int(postrecord::number(record, "canvasHeight").value_or(0));
    post.score = postrecord::signedNumber(record, "score");
    post.rating = postrecord::text(record, "safety").value_or(QString());
    post.source = postrecord::text(record, "source").value_or(QString()).section(u'\n', 0, 0);
    post.tags = tagsOf(record);
    return post;
}

QList<std::pair<QByteArray, QByteArray>> SzurubooruFamily::listingHeaders(const BoardAccount &account) const
{
    // Without it the API answers with the web page.
    QList<std::pair<QByteArray, QByteArray>> headers{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    if (account.isSet()) {
        const QByteArray token = (headerSafe(account.user) + ':' + headerSafe(account.apiKey)).toBase64();
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Token ") + token});
    }
    return headers;
}

} // namespace kestrelpix
