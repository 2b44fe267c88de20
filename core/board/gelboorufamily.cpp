#include "board/gelboorufamily.h"

#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>

namespace kestrelpix {

namespace {

// The posts a page holds: no page size is ever sent.
constexpr int kPostsPerPage = 100;
// Offsets past this are answered "Too deep!".
constexpr int kDeepestOffset = 20000;

// "<board base>/images/<directory>/<image>", where a Gelbooru 0.2 board
// keeps the files of posts that carry no file_url. Each piece is
// percent-encoded, so "?" or "#" stays part of a name and never starts a
// query. The directory may be nested ("ab/cd").
std::optional<QUrl> imageAddress(const QString &directory, const QString &image, const QUrl &boardBase)
{
    if (!postrecord::isWebUrl(boardBase) || !postrecord::isPlainSegment(image))
        return std::nullopt;
    QString path = boardBase.path(QUrl::FullyEncoded) + QStringLiteral("/images");
    for (const QString &segment : directory.split(u'/')) {
        if (!postrecord::isPlainSegment(segment))
            return std::nullopt;
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(image));
    QUrl url = boardBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(path, QUrl::StrictMode);
    return postrecord::isWebUrl(url) ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<std::optional<QUrl>> addressOf(const nlohmann::json &record, const QUrl &boardBase)
{
    if (const auto fileText = postrecord::text(record, "file_url"))
        return postrecord::resolveAddress(*fileText, boardBase);
    const auto directory = postrecord::text(record, "directory", true);
    const auto image = postrecord::text(record, "image");
    if (directory && image)
        return imageAddress(*directory, *image, boardBase);
    return std::nullopt;
}

} // namespace

QString GelbooruFamily::key() const
{
    return QStringLiteral("gelbooru");
}

QString GelbooruFamily::displayName() const
{
    return QStringLiteral("Gelbooru");
}

FamilyLimits GelbooruFamily::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = kPostsPerPage;
    limits.defaultPostsPerPage = kPostsPerPage;
    limits.lastNumberedPage = kDeepestOffset / kPostsPerPage;
    limits.sendsPageSize = true;
    return limits;
}

AccountFields GelbooruFamily::accountFields() const
{
    AccountFields fields;
    fields.userKey = QStringLiteral("user_id");
    fields.userLabel = QCoreApplication::translate("BoardFamily", "user id");
    fields.userHint = QCoreApplication::translate("BoardFamily", "The numeric user id from your %1 account settings");
    fields.keyHint = QCoreApplication::translate("BoardFamily", "The API key from your %1 account settings; kept secret");
    fields.parts = QCoreApplication::translate("BoardFamily", "user id and API key");
    fields.need = QCoreApplication::translate("BoardFamily", "an API key and user id");
    fields.numericUser = true;
    return fields;
}

QUrl GelbooruFamily::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const
{
    const ListingPosition &at = query.position;
    if (at.aboveId > 0)
        return {};
    // No paging by id: an id bound in the search does the same, and the
    // bounded search starts again at its first page.
    const QString tags = at.belowId > 0 ? listingquery::withTerm(query.encodedTags, QStringLiteral("id:<") + QString::number(at.belowId))
                                        : query.encodedTags;
    QString text = QStringLiteral("page=dapi&s=post&q=index&json=1&tags=") + listingquery::tags(tags);
    // Its pages count from 0.
    if (at.belowId == 0 && at.page >= 2)
        text += QStringLiteral("&pid=") + QString::number(at.page - 1);
    if (query.postsPerPage > 0)
        text += QStringLiteral("&limit=") + QString::number(query.postsPerPage);
    if (account.isSet()) {
        text += QStringLiteral("&api_key=") + listingquery::value(account.apiKey) + QStringLiteral("&user_id=")
                + listingquery::value(account.user);
    }
    return listingquery::address(base, QStringLiteral("/index.php"), text);
}

bool GelbooruFamily::refusesPaging(int httpStatus, const QByteArray &body) const
{
    // A short text instead of the listing, with a success status.
    return httpStatus >= 200 && httpStatus < 300 && body.trimmed().startsWith("Too deep!");
}

Post GelbooruFamily::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;
    postrecord::setFile(post, addressOf(record, boardBase));
    if (!post.ok())
        return post;

    // Gelbooru 0.2 boards call the checksum hash.
    auto md5 = postrecord::text(record, "md5");
    if (!md5)
        md5 = postrecord::text(record, "hash");
    post.checksum = postrecord::checksum(ChecksumKind::Md5, md5);
    post.width = int(postrecord::number(record, "width").value_or(0));
    post.height = int(postrecord::number(record, "height").value_or(0));
    post.score = postrecord::signedNumber(record, "score");
    post.rating = postrecord::text(record, "rating").value_or(QString());
    post.source = postrecord::text(record, "source").value_or(QString());
    if (const auto spaced = postrecord::text(record, "tags")) {
        for (const QString &name : spaced->split(u' ', Qt::SkipEmptyParts))
            post.tags.push_back(PostTag{name, QString()});
    }
    return post;
}

} // namespace kestrelpix
