#include "board/philomenafamily.h"

#include "board/listingurl.h"
#include "board/postrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrelpix {

namespace {

// The board serves no more a page (and 15 when none is asked for).
constexpr int kMaxPostsPerPage = 50;

// Its ratings are tags like any other; these are the ones that say it.
const char *const kRatingTags[] = {"safe", "suggestive", "questionable", "explicit",
                                   "semi-grimdark", "grimdark", "grotesque"};

bool isTrue(const nlohmann::json &record, const char *key)
{
    const auto member = record.find(key);
    return member != record.end() && member->is_boolean() && member->get<bool>();
}

} // namespace

QString PhilomenaFamily::key() const
{
    return QStringLiteral("philomena");
}

QString PhilomenaFamily::displayName() const
{
    return QStringLiteral("Philomena");
}

FamilyLimits PhilomenaFamily::limits() const
{
    FamilyLimits limits;
    limits.maxPostsPerPage = kMaxPostsPerPage;
    // A page size is always sent: this one when none is asked for.
    limits.defaultPostsPerPage = kMaxPostsPerPage;
    // Its search index answers the first 10,000 results by number; the
    // program goes on by id well before a page of any size gets there.
    limits.lastNumberedPage = 200;
    limits.sendsPageSize = true;
    return limits;
}

AccountFields PhilomenaFamily::accountFields() const
{
    AccountFields fields;
    fields.userKey = QString(); // the key alone names the account
    fields.userLabel = QString();
    fields.keyHint = QCoreApplication::translate("BoardFamily", "The API key from your %1 account settings; kept secret");
    fields.parts = QCoreApplication::translate("BoardFamily", "API key");
    fields.need = QCoreApplication::translate("BoardFamily", "an API key");
    return fields;
}

QList<BoardOption> PhilomenaFamily::boardOptions() const
{
    return {BoardOption{QStringLiteral("filter_id"), QCoreApplication::translate("BoardFamily", "filter"),
                        QCoreApplication::translate("BoardFamily", "The number of the board's filter that decides "
                                                                   "what is hidden; empty: the account's, or the board's default")}};
}

QString PhilomenaFamily::optionProblem(const QString &key, const QString &value) const
{
    const bool digits = !value.isEmpty() && value.size() <= 18
                        && std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return key == u"filter_id" && !digits ? QStringLiteral("must be the filter's number") : QString();
}

QUrl PhilomenaFamily::listingUrl(const QUrl &base, const ListingQuery &query, const BoardAccount &account) const
{
    const ListingPosition &at = query.position;
    if (at.aboveId > 0)
        return {};
    // Its terms are joined by commas; an empty search matches nothing, "*"
    // everything.
    QString search = query.encodedTags.trimmed();
    if (at.belowId > 0)
        search = (search.isEmpty() ? QString() : search + QStringLiteral(", ")) + QStringLiteral("id.lt:") + QString::number(at.belowId);
    if (search.isEmpty())
        search = QStringLiteral("*");
    const int perPage = query.postsPerPage > 0 ? std::min(query.postsPerPage, kMaxPostsPerPage) : kMaxPostsPerPage;
    QString text = QStringLiteral("q=") + listingquery::tags(search) + QStringLiteral("&page=")
                   + QString::number(at.belowId > 0 ? 1 : std::max(at.page, 1)) + QStringLiteral("&per_page=")
                   + QString::number(perPage);
    if (const QString filter = query.options.value(QStringLiteral("filter_id")); !filter.isEmpty())
        text += QStringLiteral("&filter_id=") + listingquery::value(filter);
    if (!account.apiKey.isEmpty())
        text += QStringLiteral("&key=") + listingquery::value(account.apiKey);
    return listingquery::address(base, QStringLiteral("/api/v1/json/search/images"), text);
}

bool PhilomenaFamily::refusesPaging(int, const QByteArray &) const
{
    return false;
}

Post PhilomenaFamily::readPost(const nlohmann::json &record, const QUrl &boardBase) const
{
    Post post;
    const auto id = record.is_object() ? postrecord::idText(record) : std::nullopt;
    if (!id) {
        post.skip = PostSkip::InvalidId;
        return post;
    }
    post.idText = *id;

    // A hidden image (by the board, or a duplicate merged into another)
    // comes as a short record without its address.
    const auto viewText = postrecord::text(record, "view_url");
    if (!viewText || isTrue(record, "hidden_from_users")) {
        post.skip = PostSkip::Withheld;
        return post;
    }
    if (const auto format = postrecord::text(record, "format"))
        post.extension = postrecord::mediaExtension(*format);
    postrecord::setFile(post, std::optional<std::optional<QUrl>>(postrecord::resolveAddress(*viewText, boardBase)));
    if (!post.ok())
        return post;

    // Of the file served; orig_sha512_hash is the upload's, which the board
    // may since have optimised.
    post.checksum = postrecord::checksum(ChecksumKind::Sha512, postrecord::text(record, "sha512_hash"));
    post.size = postrecord::number(record, "size").value_or(-1);
    post.width = int(postrecord::number(record, "width").value_or(0));
    post.height = int(postrecord::number(record, "height").value_or(0));
    post.score = postrecord::signedNumber(record, "score");
    post.source = postrecord::text(record, "source_url").value_or(QString());
    if (const auto tags = record.find("tags"); tags != record.end() && tags->is_array()) {
        for (const nlohmann::json &tag : *tags) {
            if (!tag.is_string())
                continue;
            const QString name = QString::fromStdString(tag.get<std::string>()).trimmed();
            if (name.isEmpty())
                continue;
            post.tags.push_back(PostTag{name, QString()});
            const bool rates = std::any_of(std::begin(kRatingTags), std::end(kRatingTags),
                                           [&](const char *rating) { return name == QLatin1StringView(rating); });
            if (rates && post.rating.isEmpty())
                post.rating = name;
        }
    }
    return post;
}

} // namespace kestrelpix
