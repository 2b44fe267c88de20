/*
 * Builds listing addresses and the request settings that go with them. The listingquery helpers
 * encode and join the pieces; a family's own listingUrl() calls them, after the listingUrl() here
 * has checked the position, capped the page size and decided whether the account belongs in the
 * query. listingAccess() settles what stays the same from page to page, and copies credentials
 * into its result only after the check on plain HTTP has passed.
 */
#include "board/listingurl.h"

#include "board/boardsettings.h"
#include "board/version.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

namespace kestrelpix {

namespace listingquery {

namespace {
// Characters that stay readable in a query value: none of them splits or
// ends the query, and boards decode them like any other.
const QByteArray kReadable = QByteArrayLiteral(":()!*,/@");
} // namespace

QString value(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, kReadable));
}

QString tags(const QString &encodedTags)
{
    const QString apostrophe = QStringLiteral("%27");
    // Splitting at the apostrophes keeps value() from encoding their percent sign a second time:
    // "a%27b c" becomes "a%27b%20c", where encoding it whole would give "a%2527b%20c".
    QStringList pieces = encodedTags.split(apostrophe);
    for (QString &piece : pieces)
        piece = value(piece);
    return pieces.join(apostrophe);
}

QString withTerm(const QString &encodedTags, const QString &term)
{
    return encodedTags.isEmpty() ? term : encodedTags + u' ' + term;
}

QUrl address(const QUrl &base, const QString &path, const QString &query)
{
    QUrl url = base;
    // Both parts are already encoded, and strict mode takes them as they are instead of repairing
    // them. The paths are simply joined, "/b" and "/post.json" giving "/b/post.json", so `path`
    // must bring its own slash.
    url.setPath(base.path(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

} // namespace listingquery

namespace {

bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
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

QByteArray headerSafe(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // The cast matters where char is signed: bytes of non-ASCII letters would be negative there,
    // fall below 0x20 and be removed.
    bytes.removeIf([](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return bytes;
}

QByteArray programAgent()
{
    return QByteArrayLiteral("Kestrelpix/") + QByteArray(kestrelpixVersion);
}

QUrl listingUrl(const Board &board, const QUrl &boardBase, const QString &encodedTags,
                const ListingPosition &position, int postsPerPage)
{
    // Pages count from 1, and an id bound of 0 means no bound.
    if (!boardBase.isValid() || position.page < 1 || position.belowId < 0 || position.aboveId < 0)
        return {};
    const BoardFamily &family = board.adapter();
    ListingQuery query;
    query.encodedTags = encodedTags;
    query.position = position;
    query.options = board.options;
    // Never more than the family's most: some boards refuse a page size
    // beyond it instead of cutting it.
    if (family.limits().sendsPageSize)
        query.postsPerPage = std::min(postsPerPage, family.limits().maxPostsPerPage);
    // Only a family that takes credentials in the query gets the account here; the address then
    // holds the secret and must be redacted before it is shown.
    const BoardAccount account = family.credentialStyle() == CredentialStyle::QueryParameters && board.account.isSet()
                                     ? board.account
                                     : BoardAccount{};
    return family.listingUrl(boardBase, query, account);
}

QUrl listingUrl(const Board &board, const QString &encodedTags, const ListingPosition &position, int postsPerPage)
{
    const auto base = boardBaseUrl(board.host);
    return base ? listingUrl(board, *base, encodedTags, position, postsPerPage) : QUrl();
}

bool canContinueById(const QString &encodedTags)
{
    // simplified() turns tabs and line breaks into spaces first, so that each term starts a piece
    // and the prefix test sees it. Without tags there is no order term, and the answer is true.
    const QStringList terms = encodedTags.simplified().split(u' ', Qt::SkipEmptyParts);
    return std::none_of(terms.cbegin(), terms.cend(), isOrderTerm);
}

QByteArray userAgent(const Board &board)
{
    return board.adapter().userAgent(programAgent(), board.account);
}

ListingAccess listingAccess(const Board &board)
{
    ListingAccess result;
    QString hostProblem;
    const auto base = boardBaseUrl(board.host, &hostProblem);
    if (!base) {
        result.error = QStringLiteral("the %1 host setting %2").arg(board.name, hostProblem);
        return result;
    }

    const BoardFamily &family = board.adapter();
    const bool credentials = board.account.isSet();
    // Without an account, plain HTTP is accepted for any host. On refusal the base stays empty as
    // well as the credentials.
    if (credentials && base->scheme() != u"https" && !isLoopback(base->host())) {
        result.error = QStringLiteral("the %1 credentials are only sent over HTTPS, and the %1 host "
                                      "setting names a plain http:// address that is not this computer")
                           .arg(board.name);
        return result;
    }

    result.base = *base;
    result.userAgent = userAgent(board);
    result.minIntervalMs = family.limits().minListingIntervalMs;
    if (credentials && family.credentialStyle() == CredentialStyle::Basic) {
        result.basicUser = board.account.user;
        result.basicPassword = board.account.apiKey;
    }
    // Families get an empty account unless isSet() holds, so they never see a partly filled one.
    result.headers = family.listingHeaders(credentials ? board.account : BoardAccount{});
    return result;
}

} // namespace kestrelpix
