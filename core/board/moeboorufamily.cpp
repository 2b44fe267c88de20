#include "board/moeboorufamily.h"

#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrelpix {

namespace {

// The boards take up to this many; their own default is 40, and 100 a page
// asks for fewer listings without making any of them slow.
constexpr int kMaxPostsPerPage = 1000;
constexpr int kPostsPerPage = 100;

} // namespace

QString MoebooruFamily::key() const
{
    return QStringLiteral("moebooru");
}

QString MoebooruFamily::displayName() const
{
    return QStringLiteral("Moebooru");
}

FamilyLimits MoebooruFamily::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = kMaxPostsPerPage;
    // A page size is always sent: this one when none is asked for.
    limits.defaultPostsPerPage = kPostsPerPage;
    // Deep numbered pages grow slow on these boards; an id bound is not.
    limits.lastNumberedPage = 100;
    limits.sendsPageSize = true;
    return limits;
}

AccountFields MoebooruFamily::accountFields() const
{
    AccountFields fields;
    fields.userKey = QStringLiteral("login");
    fields.userLabel = QCoreApplication::translate("BoardFamily", "login");
    fields.userHint = QCoreApplication::translate("BoardFamily", "Your %1 user name");
    fields.keyHint = QCoreApplication::translate(
        "BoardFamily", "The SHA-1 of your %1 password inside the board's salt, as its API asks; kept secret");
    fields.parts = QCoreApplication::translate("BoardFamily", "login and password hash");
    fields.need = QCoreApplication::translate("BoardFamily", "a login and password hash");
    return fields;
}

QUrl MoebooruFamily::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const
{
    const ListingPosition &at = query.position;
    if (at.aboveId > 0)
        return {};
    const QString tags = at.belowId > 0 ? listingquery::withTerm(query.encodedTags, QStringLiteral("id:<") + QString::number(at.belowId))
                                        : query.encodedTags;
    const int limit = query.postsPerPage > 0 ? std::min(query.postsPerPage, kMaxPostsPerPage) : kPostsPerPage;
    QString text = QStringLiteral("tags=") + listingquery::tags(tags) + QStringLiteral("&limit=") + QString::number(limit);
    if (at.belowId == 0 && at.page >= 2)
        text += QStringLiteral("&page=") + QString::number(at.page);
    if (account.isSet()) {
        text += QStringLiteral("&login=") + listingquery::value(account.user) + QStringLiteral("&password_hash=")
                + listingquery::value(account.apiKey);
    }
    return listingquery::address(base, QStringLiteral("/post.json"), text);
}

bool MoebooruFamily::refusesPaging(int, const QByteArray &) const
{
    // Numbered pages never end; the program leaves them for an id bound.
    return false;
}

Post MoebooruFamily::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;

    // Only the original: jpeg_url and sample_url are smaller renditions the
    // checksum does not describe. A deleted post has no addresses at all.
    const auto fileText = postrecord::text(record, "file_url");
    if (!fileText) {
        post.skip = PostSkip::Withheld;
        return post;
    }
    if (const auto ext = postrecord::text(record, "file_ext"))
        post.extension = postrecord::mediaExtension(*ext);
    postrecord::setFile(post, std::optional<std::optional<QUrl>>(postrecord::resolveAddress(*fileText, boardBase)));
    if (!post.ok())
        return post;

    post.checksum = postrecord::checksum(ChecksumKind::Md5, postrecord::text(record, "md5"));
    post.size = postrecord::number(record, "file_size").value_or(-1);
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
