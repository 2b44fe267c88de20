#include "board/e621family.h"

#include "board/danboorufamily.h"
#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrelpix {

namespace {

// The board refuses (410) any page size above this: it is never sent.
constexpr int kMaxPostsPerPage = 320;

// Its categories in the order a person reads them; "invalid" holds tags the
// board could not place and is kept without a category.
const char *const kCategories[] = {"artist", "copyright", "character", "species", "general", "lore", "meta"};

void addTags(std::vector<PostTag> &tags, const nlohmann::json &names, const QString &category)
{
    if (!names.is_array())
        return;
    for (const nlohmann::json &name : names) {
        if (name.is_string() && !name.get_ref<const std::string &>().empty())
            tags.push_back(PostTag{QString::fromStdString(name.get<std::string>()), category});
    }
}

std::vector<PostTag> tagsOf(const nlohmann::json &record)
{
    std::vector<PostTag> tags;
    const auto grouped = record.find("tags");
    if (grouped == record.end() || !grouped->is_object())
        return tags;
    for (const char *category : kCategories) {
        if (const auto names = grouped->find(category); names != grouped->end())
            addTags(tags, *names, QString::fromLatin1(category));
    }
    if (const auto names = grouped->find("invalid"); names != grouped->end())
        addTags(tags, *names, QString());
    return tags;
}

const nlohmann::json *objectMember(const nlohmann::json &record, const char *key)
{
    const auto member = record.find(key);
    return member != record.end() && member->is_object() ? &*member : nullptr;
}

bool isDeleted(const nlohmann::json &record)
{
    const nlohmann::json *flags = objectMember(record, "flags");
    if (!flags)
        return false;
    const auto deleted = flags->find("deleted");
    return deleted != flags->end() && deleted->is_boolean() && deleted->get<bool>();
}

} // namespace

QString E621Family::key() const
{
    return QStringLiteral("e621");
}

QString E621Family::displayName() const
{
    return QStringLiteral("e621");
}

FamilyLimits E621Family::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = kMaxPostsPerPage;
    limits.defaultPostsPerPage = 75;
    // Past it: 410 with the board's JSON message.
    limits.lastNumberedPage = 750;
    limits.sendsPageSize = true;
    limits.pagesAboveId = true; // "page=a<id>"
    // Its hard limit is two a second; the board asks clients to stay at one.
    limits.minListingIntervalMs = 1000;
    // More tags in one search are refused.
    limits.tagLimit = 40;
    return limits;
}

AccountFields E621Family::accountFields() const
{
    return DanbooruFamily::loginAndKeyFields(
        QCoreApplication::translate("BoardFamily", "The API key from your %1 account settings; kept secret"));
}

QUrl E621Family::accountBlacklistUrl(const QUrl &base, const BoardAccount &account) const
{
    // The user record holds the blacklist only for its own account. The
    // login is one path segment, whatever it holds.
    if (!account.isSet())
        return {};
    const QString login = QString::fromLatin1(QUrl::toPercentEncoding(account.user));
    return listingquery::address(base, QStringLiteral("/users/") + login + QStringLiteral(".json"), QString());
}

QUrl E621Family::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &) const
{
    // The board answers a larger page size with an error, not a cut; the
    // size is held here too so that no caller can send one.
    ListingQuery held = query;
    held.postsPerPage = std::min(query.postsPerPage, kMaxPostsPerPage);
    return DanbooruFamily::postsAddress(base, held);
}

bool E621Family::refusesPaging(int httpStatus, const QByteArray &) const
{
    // The page size that would draw the same status is never sent.
    return httpStatus == 410;
}

bool E621Family::refusesTagCount(int httpStatus, const QByteArray &body) const
{
    // "You cannot search for more than 2 tags at a time."
    return httpStatus == 422 && body.contains("more than") && body.contains(" tags");
}

Post E621Family::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;

    const nlohmann::json *file = objectMember(record, "file");
    if (!file) {
        post.skip = PostSkip::NoFileAddress;
        return post;
    }
    // A deleted post, or one hidden from visitors without an account, keeps
    // its "file" but with a null address.
    const auto fileText = postrecord::text(*file, "url");
    if (!fileText || isDeleted(record)) {
        post.skip = PostSkip::Withheld;
        return post;
    }
    if (const auto ext = postrecord::text(*file, "ext"))
        post.extension = postrecord::mediaExtension(*ext);
    postrecord::setFile(post, std::optional<std::optional<QUrl>>(postrecord::resolveAddress(*fileText, boardBase)));
    if (!post.ok())
        return post;

    post.checksum = postrecord::checksum(ChecksumKind::Md5, postrecord::text(*file, "md5"));
    post.size = postrecord::number(*file, "size").value_or(-1);
    post.width = int(postrecord::number(*file, "width").value_or(0));
    post.height = int(postrecord::number(*file, "height").value_or(0));
    if (const nlohmann::json *score = objectMember(record, "score"))
        post.score = postrecord::signedNumber(*score, "total");
    post.rating = postrecord::text(record, "rating").value_or(QString());
    if (const auto sources = record.find("sources"); sources != record.end() && sources->is_array()) {
        const auto first = std::find_if(sources->begin(), sources->end(), [](const nlohmann::json &source) {
            return source.is_string() && !source.get_ref<const std::string &>().empty();
        });
        if (first != sources->end())
            post.source = QString::fromStdString(first->get<std::string>()).trimmed();
    }
    post.tags = tagsOf(record);
    return post;
}

QByteArray E621Family::userAgent(const QByteArray &program, const BoardAccount &account) const
{
    // The form the board asks for: "<program>/<version> (by <user> on e621)".
    if (account.user.isEmpty())
        return program;
    return program + " (by " + headerSafe(account.user) + " on e621)";
}

} // namespace kestrelpix
