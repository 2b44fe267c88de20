#include "board/danboorufamily.h"

#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>
#include <QStringList>

namespace kestrelpix {

namespace {

// Danbooru lists a post's tags by category in strings of their own.
const std::pair<const char *, const char *> kTagStrings[] = {
    {"tag_string_artist", "artist"},   {"tag_string_copyright", "copyright"},
    {"tag_string_character", "character"}, {"tag_string_general", "general"},
    {"tag_string_meta", "meta"},
};

void addTags(std::vector<PostTag> &tags, const QString &spaced, const QString &category)
{
    for (const QString &name : spaced.split(u' ', Qt::SkipEmptyParts))
        tags.push_back(PostTag{name, category});
}

std::vector<PostTag> tagsOf(const nlohmann::json &record)
{
    std::vector<PostTag> tags;
    for (const auto &[key, category] : kTagStrings) {
        if (const auto spaced = postrecord::text(record, key))
            addTags(tags, *spaced, QString::fromLatin1(category));
    }
    if (tags.empty()) {
        if (const auto spaced = postrecord::text(record, "tag_string"))
            addTags(tags, *spaced, QString());
    }
    return tags;
}

} // namespace

QString DanbooruFamily::key() const
{
    return QStringLiteral("danbooru");
}

QString DanbooruFamily::displayName() const
{
    return QStringLiteral("Danbooru");
}

FamilyLimits DanbooruFamily::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = 200;
    limits.defaultPostsPerPage = 20;
    // Past it: 410 with the board's JSON error.
    limits.lastNumberedPage = 1000;
    limits.sendsPageSize = true;
    limits.pagesAboveId = true; // "page=a<id>"
    // Anonymous and basic accounts; Gold and above take more (tag_limit).
    limits.tagLimit = 2;
    return limits;
}

AccountFields DanbooruFamily::loginAndKeyFields(const QString &keyHint)
{
    AccountFields fields;
    fields.userKey = QStringLiteral("login");
    fields.userLabel = QCoreApplication::translate("BoardFamily", "login");
    fields.userHint = QCoreApplication::translate("BoardFamily", "Your %1 user name");
    fields.keyHint = keyHint;
    fields.parts = QCoreApplication::translate("BoardFamily", "login and API key");
    fields.need = QCoreApplication::translate("BoardFamily", "a login and API key");
    return fields;
}

QUrl DanbooruFamily::postsAddress(const QUrl &base, const ListingQuery &query)
{
    const ListingPosition &at = query.position;
    // "b<id>" and "a<id>" ask for the posts below or above that id, whatever
    // page they would be on.
    const QString page = at.belowId > 0   ? u'b' + QString::number(at.belowId)
                         : at.aboveId > 0 ? u'a' + QString::number(at.aboveId)
                                          : QString::number(at.page);
    QString text = QStringLiteral("tags=") + listingquery::tags(query.encodedTags) + QStringLiteral("&page=") + page;
    if (query.postsPerPage > 0)
        text += QStringLiteral("&limit=") + QString::number(query.postsPerPage);
    return listingquery::address(base, QStringLiteral("/posts.json"), text);
}

AccountFields DanbooruFamily::accountFields() const
{
    return loginAndKeyFields(
        QCoreApplication::translate("BoardFamily", "The API key from your %1 profile; kept secret"));
}

QUrl DanbooruFamily::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &) const
{
    return postsAddress(base, query);
}

QUrl DanbooruFamily::accountBlacklistUrl(const QUrl &base, const BoardAccount &account) const
{
    // The profile of the account the request's credentials name.
    if (!account.isSet())
        return {};
    return listingquery::address(base, QStringLiteral("/profile.json"), QString());
}

bool DanbooruFamily::refusesPaging(int httpStatus, const QByteArray &) const
{
    return httpStatus == 410;
}

bool DanbooruFamily::refusesTagCount(int httpStatus, const QByteArray &body) const
{
    // "You cannot search for more than 2 tags at a time."
    return httpStatus == 422 && body.contains("more than") && body.contains(" tags");
}

Post DanbooruFamily::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;

    std::optional<std::optional<QUrl>> address;
    if (const auto fileText = postrecord::text(record, "file_url"))
        address = postrecord::resolveAddress(*fileText, boardBase);
    // An animation's file is a zip of frames; its large file is the playable
    // rendition. For still images the large file is only a sample.
    if (address && *address && postrecord::mediaExtensionOf(**address) == u".zip") {
        if (const auto largeText = postrecord::text(record, "large_file_url")) {
            address = postrecord::resolveAddress(*largeText, boardBase);
            post.isOriginal = false;
        }
    }
    postrecord::setFile(post, address);
    if (!post.ok())
        return post;

    post.checksum = postrecord::checksum(ChecksumKind::Md5, postrecord::text(record, "md5"));
    post.size = postrecord::number(record, "file_size").value_or(-1);
    post.width = int(postrecord::number(record, "image_width").value_or(0));
    post.height = int(postrecord::number(record, "image_height").value_or(0));
    post.score = postrecord::signedNumber(record, "score");
    post.rating = postrecord::text(record, "rating").value_or(QString());
    post.source = postrecord::text(record, "source").value_or(QString());
    post.tags = tagsOf(record);
    // The type of the original, which the fetched rendition may not share.
    post.originalExtension = postrecord::text(record, "file_ext").value_or(QString());
    return post;
}

QByteArray DanbooruFamily::userAgent(const QByteArray &program, const BoardAccount &account) const
{
    if (account.user.isEmpty())
        return program;
    return program + " (user " + headerSafe(account.user) + ')';
}

} // namespace kestrelpix
