#include "board/listingurl.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

namespace kestrelpix {

namespace {

// Characters that stay readable in a query value: none of them splits or
// ends the query, and boards decode them like any other.
const QByteArray kReadable = QByteArrayLiteral(":()!*,/@");

QString encodeValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, kReadable));
}

// encodeTags has already written apostrophes as "%27"; everything else the
// user typed is taken literally, a "%" included.
QString encodeTagsValue(const QString &encodedTags)
{
    const QString apostrophe = QStringLiteral("%27");
    QStringList pieces = encodedTags.split(apostrophe);
    for (QString &piece : pieces)
        piece = encodeValue(piece);
    return pieces.join(apostrophe);
}

bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool sendsCredentials(Service service, const BoardSettings &settings)
{
    if (service == Danbooru)
        return !settings.danbooruLogin.isEmpty() && !settings.danbooruApiKey.isEmpty();
    return !settings.gelbooruApiKey.isEmpty() && !settings.gelbooruUserId.isEmpty();
}

// Where a listing page starts: by its number, or right below a post id.
struct ListingPosition {
    int page = 1;
    qint64 beforeId = 0; // > 0: the page of the posts with smaller ids
};

QString tagsBelowId(const QString &encodedTags, qint64 beforeId)
{
    const QString bound = QStringLiteral("id:<") + QString::number(beforeId);
    return encodedTags.isEmpty() ? bound : encodedTags + u' ' + bound;
}

QUrl buildListingUrl(Service service, const QUrl &base, const QString &encodedTags,
                     const ListingPosition &position, const BoardSettings &settings, const QString &limit)
{
    if (!base.isValid() || position.page < 1 || position.beforeId < 0)
        return {};

    QUrl url = base;
    QString query;
    if (service == Danbooru) {
        url.setPath(base.path(QUrl::FullyEncoded) + QStringLiteral("/posts.json"), QUrl::StrictMode);
        // "b<id>" asks for the posts below that id, whatever page they would be on.
        const QString page = position.beforeId > 0 ? u'b' + QString::number(position.beforeId)
                                                   : QString::number(position.page);
        query = QStringLiteral("tags=") + encodeTagsValue(encodedTags) + QStringLiteral("&page=") + page;
        if (!limit.isEmpty())
            query += QStringLiteral("&limit=") + encodeValue(limit);
    } else {
        url.setPath(base.path(QUrl::FullyEncoded) + QStringLiteral("/index.php"), QUrl::StrictMode);
        // Gelbooru has no paging by id; an id bound in the search does the same,
        // and the bounded search starts again at its first page.
        const QString tags = position.beforeId > 0 ? tagsBelowId(encodedTags, position.beforeId) : encodedTags;
        query = QStringLiteral("page=dapi&s=post&q=index&json=1&tags=") + encodeTagsValue(tags);
        // Gelbooru counts its pages from 0.
        if (position.beforeId == 0 && position.page >= 2)
            query += QStringLiteral("&pid=") + QString::number(position.page - 1);
        if (sendsCredentials(Gelbooru, settings)) {
            query += QStringLiteral("&api_key=") + encodeValue(settings.gelbooruApiKey)
                     + QStringLiteral("&user_id=") + encodeValue(settings.gelbooruUserId);
        }
    }
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QUrl buildListingUrl(Service service, const QString &encodedTags, const ListingPosition &position,
                     const BoardSettings &settings, const QString &limit)
{
    const auto base = boardBaseUrl(settings.host(service));
    return base ? buildListingUrl(service, *base, encodedTags, position, settings, limit) : QUrl();
}

// A search term that lists posts in another order than newest first; after
// such a listing, "below the lowest id seen" is not where it goes on.
// "-order:x" and the like only exclude posts and leave the order alone.
bool isOrderTerm(const QString &term)
{
    static const QStringList prefixes = {QStringLiteral("order:"),  QStringLiteral("sort:"),
                                         QStringLiteral("ordfav:"), QStringLiteral("ordpool:"),
                                         QStringLiteral("ordfavgroup:"), QStringLiteral("random:")};
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&](const QString &prefix) { return term.startsWith(prefix, Qt::CaseInsensitive); });
}

} // namespace

QString boardName(Service service)
{
    return service == Danbooru ? QStringLiteral("Danbooru") : QStringLiteral("Gelbooru");
}

int defaultTagLimit(Service service)
{
    // Danbooru takes two tags from anonymous and basic accounts; Gelbooru has no limit.
    return service == Danbooru ? 2 : 0;
}

QUrl listingUrl(Service service, const QString &encodedTags, int page,
                const BoardSettings &settings, const QString &limit)
{
    return buildListingUrl(service, encodedTags, ListingPosition{page, 0}, settings, limit);
}

QUrl listingUrl(Service service, const QUrl &boardBase, const QString &encodedTags, int page,
                const BoardSettings &settings, const QString &limit)
{
    return buildListingUrl(service, boardBase, encodedTags, ListingPosition{page, 0}, settings, limit);
}

QUrl listingUrlBelowId(Service service, const QString &encodedTags, qint64 beforeId,
                       const BoardSettings &settings, const QString &limit)
{
    if (beforeId < 1)
        return {};
    return buildListingUrl(service, encodedTags, ListingPosition{1, beforeId}, settings, limit);
}

QUrl listingUrlBelowId(Service service, const QUrl &boardBase, const QString &encodedTags, qint64 beforeId,
                       const BoardSettings &settings, const QString &limit)
{
    if (beforeId < 1)
        return {};
    return buildListingUrl(service, boardBase, encodedTags, ListingPosition{1, beforeId}, settings, limit);
}

int lastNumberedPage(Service service)
{
    return service == Danbooru ? kDanbooruLastPage : kGelbooruLastOffset / kGelbooruPostsPerPage;
}

bool canContinueById(const QString &encodedTags)
{
    const QStringList terms = encodedTags.simplified().split(u' ', Qt::SkipEmptyParts);
    return std::none_of(terms.cbegin(), terms.cend(), isOrderTerm);
}

QByteArray userAgent(const BoardSettings &settings, std::optional<Service> listingOf)
{
    QByteArray agent = QByteArrayLiteral("Kestrelpix/1.0");
    if (listingOf == Danbooru && !settings.danbooruLogin.isEmpty()) {
        // A header line must not be broken or extended by the login's text.
        QByteArray login = settings.danbooruLogin.toUtf8();
        login.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        agent += " (user " + login + ')';
    }
    return agent;
}

ListingAccess listingAccess(Service service, const BoardSettings &settings)
{
    ListingAccess result;
    QString hostProblem;
    const auto base = boardBaseUrl(settings.host(service), &hostProblem);
    if (!base) {
        result.error = QStringLiteral("the %1 host setting %2").arg(boardName(service), hostProblem);
        return result;
    }

    const bool credentials = sendsCredentials(service, settings);
    if (credentials && base->scheme() != u"https" && !isLoopback(base->host())) {
        result.error = QStringLiteral("the %1 credentials are only sent over HTTPS, and the %1 host "
                                      "setting names a plain http:// address that is not this computer")
                           .arg(boardName(service));
        return result;
    }

    result.base = *base;
    result.userAgent = userAgent(settings, service);
    if (credentials && service == Danbooru) {
        result.basicUser = settings.danbooruLogin;
        result.basicPassword = settings.danbooruApiKey;
    }
    return result;
}

} // namespace kestrelpix
