/*
 * Checks the requests for a page of posts: the address, the user agent and the credentials, for a
 * Gelbooru and a Danbooru board. Rows carry a service number and a BoardSettings, from which
 * boardOf makes the Board that listingUrl and listingAccess take. Typed tags pass through
 * encodeTags first and are then read back from the finished address as a server would see them.
 * Other tables cover paging below a post id instead of by page number, and which searches allow
 * it.
 */
#include <QTest>
#include <QUrlQuery>

#include "board/listingurl.h"
#include "search/tagrewriting.h"
#include "testboards.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// Both built-in boards' hosts and accounts, as rows give them.
struct BoardSettings {
    // The defaults describe boards without an account, so a row sets only what it is about.
    QString gelbooruHost = u"gelbooru.com"_s;
    QString gelbooruUserId;
    QString gelbooruApiKey;
    QString danbooruHost = u"danbooru.donmai.us"_s;
    QString danbooruLogin;
    QString danbooruApiKey;
};

} // namespace

// Qt Test keeps column values as registered meta types, so this struct needs the macro before
// addColumn and QFETCH can use it. The macro must stand at global scope, which is why the unnamed
// namespace is closed before it and opened again below.
Q_DECLARE_METATYPE(BoardSettings)

namespace {

// Service 1 is Danbooru and any other number gives Gelbooru; the rows use 0. The account values
// are positional, with the login or user id first and the key second.
Board boardOf(int service, const BoardSettings &s)
{
    return service == 1 ? testing::builtInBoard(u"danbooru"_s, s.danbooruHost, {s.danbooruLogin, s.danbooruApiKey})
                        : testing::builtInBoard(u"gelbooru"_s, s.gelbooruHost, {s.gelbooruUserId, s.gelbooruApiKey});
}

// Both boards share this key. The expected Gelbooru addresses spell it out, so it can't be changed
// here alone.
const QString kKey = u"s3cr3t-key"_s;

BoardSettings withAccounts()
{
    BoardSettings settings;
    settings.gelbooruUserId = u"42"_s;
    settings.gelbooruApiKey = kKey;
    settings.danbooruLogin = u"alice"_s;
    settings.danbooruApiKey = kKey;
    return settings;
}

// Both boards get the same host, so a row can use it with either service. Accounts are included
// unless other settings are passed, which matters for plain HTTP rows: credentials decide whether
// those are refused.
BoardSettings withHosts(const QString &host, BoardSettings settings = withAccounts())
{
    settings.gelbooruHost = host;
    settings.danbooruHost = host;
    return settings;
}

// The result is not percent-encoded yet: tagsBelowAnIdReachGelbooruAsOneSearch compares it
// directly with a decoded query. The escaping seen in the addresses is added by listingUrl.
QString encoded(const QString &tags)
{
    return QString::fromStdString(encodeTags(tags));
}

} // namespace

class ListingUrlTest : public QObject
{
    Q_OBJECT

private slots:
    void listingUrl_data();
    void listingUrl();
    void tagsReachTheBoardAsTyped_data();
    void tagsReachTheBoardAsTyped();
    void listingAccess_data();
    void listingAccess();
    void listingBelowId_data();
    void listingBelowId();
    void tagsBelowAnIdReachGelbooruAsOneSearch();
    void continuationByIdNeedsTheNewestFirstOrder_data();
    void continuationByIdNeedsTheNewestFirstOrder();
    void fileHostsAreToldNoAccount();
};

// The expected addresses are compared character by character, so the order of the parameters
// counts as well: tags, page, limit, then the account.
void ListingUrlTest::listingUrl_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<BoardSettings>("settings");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("address"); // empty: no address

    const QString gel = u"https://gelbooru.com/index.php?page=dapi&s=post&q=index&json=1&tags=cat%20rating:safe"_s;
    const QString gelAccount = u"&api_key=s3cr3t-key&user_id=42"_s;
    const QString dan = u"https://danbooru.donmai.us/posts.json?tags=cat%20rating:safe&page="_s;
    const BoardSettings none;
    const BoardSettings accounts = withAccounts();

    // Gelbooru counts pages from 0 in pid, so page 3 is sent as pid=2, and the first page leaves
    // the parameter out. Danbooru gets the page number unchanged, even for page 1.
    QTest::newRow("Gelbooru page 1 has no page index") << 0 << none << 1 << QString() << gel;
    QTest::newRow("Gelbooru page 3 with a limit") << 0 << none << 3 << u"20"_s << gel + u"&pid=2&limit=20"_s;
    QTest::newRow("Gelbooru page 2 is index 1") << 0 << none << 2 << QString() << gel + u"&pid=1"_s;
    QTest::newRow("Gelbooru page 12 is index 11") << 0 << none << 12 << QString() << gel + u"&pid=11"_s;
    QTest::newRow("Gelbooru page 1 with key and user id") << 0 << accounts << 1 << QString() << gel + gelAccount;
    QTest::newRow("Gelbooru page 2 with key and user id")
        << 0 << accounts << 2 << QString() << gel + u"&pid=1"_s + gelAccount;
    QTest::newRow("Gelbooru page 12 with key and user id")
        << 0 << accounts << 12 << QString() << gel + u"&pid=11"_s + gelAccount;
    // The key and the user id are only sent as a pair.
    BoardSettings keyOnly;
    keyOnly.gelbooruApiKey = kKey;
    QTest::newRow("a Gelbooru key without user id is not sent") << 0 << keyOnly << 1 << QString() << gel;

    QTest::newRow("Danbooru page 1 with a limit") << 1 << none << 1 << u"20"_s << dan + u"1&limit=20"_s;
    QTest::newRow("Danbooru page 2 without a limit") << 1 << none << 2 << QString() << dan + u"2"_s;
    QTest::newRow("Danbooru page 12") << 1 << none << 12 << u"200"_s << dan + u"12&limit=200"_s;
    // Danbooru takes its credentials in a header, as the listingAccess rows show, so this address
    // equals the one without an account.
    QTest::newRow("Danbooru credentials never enter the address")
        << 1 << accounts << 2 << u"20"_s << dan + u"2&limit=20"_s;

    // A bare host gets https in front and keeps its port.
    QTest::newRow("a host with a port")
        << 1 << withHosts(u"dan.example:8443"_s) << 1 << QString()
        << u"https://dan.example:8443/posts.json?tags=cat%20rating:safe&page=1"_s;
    // A full base address keeps its own scheme and path, and its closing slash must not be doubled
    // before index.php.
    QTest::newRow("a base address with a path prefix")
        << 0 << withHosts(u"http://127.0.0.1:5000/booru/"_s, none) << 3 << QString()
        << u"http://127.0.0.1:5000/booru/index.php?page=dapi&s=post&q=index&json=1&tags=cat%20rating:safe&pid=2"_s;
    // A scheme other than HTTP or HTTPS and a page below 1 both give an invalid QUrl instead of
    // some fallback address.
    QTest::newRow("an unusable host gives no address") << 0 << withHosts(u"ftp://x"_s) << 1 << QString() << QString();
    QTest::newRow("page 0 gives no address") << 1 << none << 0 << QString() << QString();
}

void ListingUrlTest::listingUrl()
{
    QFETCH(int, service);
    QFETCH(BoardSettings, settings);
    QFETCH(int, page);
    QFETCH(QString, limit);
    QFETCH(QString, address);

    // An empty limit turns into 0, which leaves the limit parameter out.
    const QUrl url = kestrelpix::listingUrl(boardOf(service, settings), encoded(u"cat rating:safe"_s),
                                            ListingPosition{page}, limit.toInt());
    QCOMPARE(url.isValid(), !address.isEmpty());
    if (url.isValid())
        QCOMPARE(QString::fromUtf8(url.toEncoded()), address);
}

// The typed and the received text are equal in nearly all rows. The exception is the one with
// backslashes and double quotes, which are removed before sending.
void ListingUrlTest::tagsReachTheBoardAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("received");

    QTest::newRow("plus, ampersand and percent are literal") << u"c++ rock&roll 100%"_s << u"c++ rock&roll 100%"_s;
    QTest::newRow("an apostrophe arrives as an apostrophe") << u"don't stop'"_s << u"don't stop'"_s;
    QTest::newRow("a hash does not cut the query") << u"#1 a#b"_s << u"#1 a#b"_s;
    // If the ampersand went out bare, the text would add a second pid or page to the query and
    // could change which page is fetched.
    QTest::newRow("equals and semicolons add no parameter") << u"x=y;page=9&pid=3"_s << u"x=y;page=9&pid=3"_s;
    QTest::newRow("other scripts and symbols arrive intact") << u"東方 ヾ(≧▽≦*)o rating:safe"_s
                                                              << u"東方 ヾ(≧▽≦*)o rating:safe"_s;
    // The percent signs must be escaped themselves, or the board would decode this text to "A+".
    QTest::newRow("an encoded sequence typed by the user stays literal") << u"%41%2B"_s << u"%41%2B"_s;
    QTest::newRow("backslashes and double quotes are dropped") << u"\"a\\b\""_s << u"ab"_s;
    QTest::newRow("control characters cannot break the request") << u"a\r\nb\tc"_s << u"a\r\nb\tc"_s;
    QTest::newRow("empty tags") << QString() << QString();
}

void ListingUrlTest::tagsReachTheBoardAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, received);

    const BoardSettings settings = withAccounts();
    for (const int service : {0, 1}) {
        const QUrl url = kestrelpix::listingUrl(boardOf(service, settings), encoded(typed), ListingPosition{2}, 20);
        const QByteArray wire = url.toEncoded();
        // None of these may stand unescaped in the address: a hash would begin the fragment and a
        // line break would end the request line.
        for (const char c : {' ', '#', '\r', '\n', '\t', '"', '\\'})
            QVERIFY2(!wire.contains(c), wire.constData());
        // Strict parsing rejects a malformed address instead of repairing it, so an escaping
        // mistake can't slip through.
        const QUrlQuery query(QUrl::fromEncoded(wire, QUrl::StrictMode));
        QCOMPARE(query.queryItemValue(u"tags"_s, QUrl::FullyDecoded), received);
        // Gelbooru has page, s, q, json, tags, pid, limit, api_key and user_id, which makes 9.
        // Danbooru has tags, page and limit. A tag that broke out of its parameter would raise the
        // number.
        QCOMPARE(query.queryItems().size(), service == 0 ? 9 : 3);
        QCOMPARE(query.queryItemValue(service == 0 ? u"pid"_s : u"page"_s),
                 service == 0 ? u"1"_s : u"2"_s);
    }
}

// An empty agent marks a row that must be refused, and the authorization column then holds words
// to look for in the error.
void ListingUrlTest::listingAccess_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<BoardSettings>("settings");
    QTest::addColumn<QByteArray>("agent");         // empty: refused
    QTest::addColumn<QByteArray>("authorization"); // or the words the refusal uses

    const BoardSettings none;
    const BoardSettings accounts = withAccounts();
    BoardSettings loginOnly;
    loginOnly.danbooruLogin = u"alice"_s;
    // The line break is dropped from the login, so the rest stays inside the user agent as
    // harmless text. There is no key, so no authorization is expected either.
    BoardSettings brokenLogin;
    brokenLogin.danbooruLogin = u"eve\r\nX-Injected: 1"_s;
    // Basic authorization is the Base64 form of login, colon and key.
    const QByteArray basic = "Basic " + QByteArray("alice:" + kKey.toUtf8()).toBase64();

    QTest::newRow("Gelbooru without an account") << 0 << none << QByteArray("Kestrelpix/1.0") << QByteArray();
    QTest::newRow("Gelbooru with an account is not told the Danbooru login")
        << 0 << accounts << QByteArray("Kestrelpix/1.0") << QByteArray();
    QTest::newRow("Danbooru with login and key sends Basic authorization")
        << 1 << accounts << QByteArray("Kestrelpix/1.0 (user alice)") << basic;
    QTest::newRow("Danbooru with a login alone names the user only")
        << 1 << loginOnly << QByteArray("Kestrelpix/1.0 (user alice)") << QByteArray();
    QTest::newRow("a line break in the login cannot add a header line")
        << 1 << brokenLogin << QByteArray("Kestrelpix/1.0 (user eveX-Injected: 1)") << QByteArray();
    // Traffic to the loopback addresses and localhost stays on this computer, so credentials may
    // go there unencrypted. Any other host needs HTTPS as soon as an account is set.
    QTest::newRow("Danbooru credentials may go over plain HTTP to 127.0.0.1")
        << 1 << withHosts(u"http://127.0.0.1:5000"_s) << QByteArray("Kestrelpix/1.0 (user alice)") << basic;
    QTest::newRow("Danbooru credentials may go over plain HTTP to localhost")
        << 1 << withHosts(u"http://localhost:5000"_s) << QByteArray("Kestrelpix/1.0 (user alice)") << basic;
    QTest::newRow("Gelbooru credentials may go over plain HTTP to ::1")
        << 0 << withHosts(u"http://[::1]:5000"_s) << QByteArray("Kestrelpix/1.0") << QByteArray();
    QTest::newRow("plain HTTP without credentials is allowed")
        << 1 << withHosts(u"http://dan.example"_s, none) << QByteArray("Kestrelpix/1.0") << QByteArray();
    QTest::newRow("Danbooru credentials over plain HTTP to another computer are refused")
        << 1 << withHosts(u"http://dan.example"_s) << QByteArray() << QByteArray("only sent over HTTPS");
    // An address in a private network is still another computer and gets no exception.
    QTest::newRow("Gelbooru credentials over plain HTTP to another computer are refused")
        << 0 << withHosts(u"http://10.0.0.1"_s) << QByteArray() << QByteArray("only sent over HTTPS");
    QTest::newRow("an unusable host is refused")
        << 1 << withHosts(u"javascript:alert(1)"_s) << QByteArray() << QByteArray("Danbooru host setting");
}

void ListingUrlTest::listingAccess()
{
    QFETCH(int, service);
    QFETCH(BoardSettings, settings);
    QFETCH(QByteArray, agent);
    QFETCH(QByteArray, authorization);

    const QString tags = encoded(u"cat"_s);
    const ListingAccess result = kestrelpix::listingAccess(boardOf(service, settings));
    if (agent.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QString::fromUtf8(authorization)), qPrintable(result.error));
        // The refused rows all have accounts set, so this would catch a message that quotes the
        // key.
        QVERIFY(!result.error.contains(kKey));
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    // The overload that takes a ready base address must give the same result as the one that works
    // it out from the board.
    QCOMPARE(kestrelpix::listingUrl(boardOf(service, settings), result.base, tags, ListingPosition{2}, 20),
             kestrelpix::listingUrl(boardOf(service, settings), tags, ListingPosition{2}, 20));
    QCOMPARE(result.userAgent, agent);
    // The header is put together here from its two parts. With a login but no key basicUser has to
    // be empty, or a header with an empty password would be expected to go out.
    const QByteArray sent = result.basicUser.isEmpty()
        ? QByteArray()
        : "Basic " + (result.basicUser + u':' + result.basicPassword).toUtf8().toBase64();
    QCOMPARE(sent, authorization);
}

// Paging by id asks for posts below a given one. Danbooru has a form of page for it, b and the id,
// while Gelbooru gets the search term id:<N added to the tags and no pid.
void ListingUrlTest::listingBelowId_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<BoardSettings>("settings");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<qint64>("beforeId");
    QTest::addColumn<QString>("address"); // empty: no address

    const QString gel = u"https://gelbooru.com/index.php?page=dapi&s=post&q=index&json=1&tags="_s;
    const QString dan = u"https://danbooru.donmai.us/posts.json?tags="_s;
    const BoardSettings none;
    const BoardSettings accounts = withAccounts();

    QTest::newRow("Danbooru pages by id with b and keeps the limit")
        << 1 << none << u"cat rating:safe"_s << 123456LL << dan + u"cat%20rating:safe&page=b123456&limit=20"_s;
    QTest::newRow("Danbooru credentials stay out of the address")
        << 1 << accounts << u"cat"_s << 7LL << dan + u"cat&page=b7&limit=20"_s;
    // 9876543210 is more than 32 bits can hold, so a narrower type anywhere on the way would
    // change the number.
    QTest::newRow("Danbooru ids past 32 bits are written whole")
        << 1 << none << u"cat"_s << 9876543210LL << dan + u"cat&page=b9876543210&limit=20"_s;
    QTest::newRow("Gelbooru gets the bound as one more search term, from the first page")
        << 0 << none << u"cat rating:safe"_s << 123456LL << gel + u"cat%20rating:safe%20id:%3C123456&limit=20"_s;
    QTest::newRow("Gelbooru with key and user id")
        << 0 << accounts << u"cat"_s << 50LL << gel + u"cat%20id:%3C50&limit=20&api_key=s3cr3t-key&user_id=42"_s;
    // Without tags the term comes first, with no space in front of it.
    QTest::newRow("Gelbooru without tags searches by the bound alone")
        << 0 << none << QString() << 50LL << gel + u"id:%3C50&limit=20"_s;
    // The apostrophe is escaped once as %27. Escaping it again would give %2527 and search for
    // other text.
    QTest::newRow("an apostrophe stays one encoded character")
        << 0 << none << u"don't"_s << 50LL << gel + u"don%27t%20id:%3C50&limit=20"_s;
    // A negative id is refused outright and doesn't fall back to paging by number.
    QTest::newRow("a negative id gives no address") << 0 << none << u"cat"_s << -5LL << QString();
    QTest::newRow("an unusable host gives no address")
        << 0 << withHosts(u"ftp://x"_s) << u"cat"_s << 5LL << QString();
}

void ListingUrlTest::listingBelowId()
{
    QFETCH(int, service);
    QFETCH(BoardSettings, settings);
    QFETCH(QString, tags);
    QFETCH(qint64, beforeId);
    QFETCH(QString, address);

    const Board board = boardOf(service, settings);
    const QUrl url = kestrelpix::listingUrl(board, encoded(tags), ListingPosition{1, beforeId}, 20);
    QCOMPARE(url.isValid(), !address.isEmpty());
    // Rows without an address end here, as there is no valid URL to compare with the overload
    // below.
    if (address.isEmpty())
        return;
    QCOMPARE(QString::fromUtf8(url.toEncoded()), address);
    // A batch reads its base address once and pages by id from it alike.
    const ListingAccess access = kestrelpix::listingAccess(board);
    QCOMPARE(kestrelpix::listingUrl(board, access.base, encoded(tags), ListingPosition{1, beforeId}, 20), url);
}

// Whatever the user typed, the bound is a term of its own and the user's
// text cannot turn it into something else.
void ListingUrlTest::tagsBelowAnIdReachGelbooruAsOneSearch()
{
    // The samples include an ampersand, a pid of the user's own, another id bound and a tab. Each
    // must stay within tags, with the new bound as the last term.
    for (const QString &typed : {u"c++ rock&roll 100%"_s, u"x=y&pid=9"_s, u"東方 id:>5"_s, u"a\tb"_s}) {
        const QUrl url = kestrelpix::listingUrl(boardOf(0, withAccounts()), encoded(typed), ListingPosition{1, 42});
        const QUrlQuery query(QUrl::fromEncoded(url.toEncoded(), QUrl::StrictMode));
        QCOMPARE(query.queryItemValue(u"tags"_s, QUrl::FullyDecoded),
                 QString::fromStdString(encodeTags(typed)) + u" id:<42"_s);
        // The bound replaces the page index. With both, Gelbooru would skip pages within the posts
        // below the id.
        QVERIFY(!query.hasQueryItem(u"pid"_s));
        // These are the 9 parameters of a numbered page less pid and limit, as no limit is passed
        // here.
        QCOMPARE(query.queryItems().size(), 7);
    }
}

// Asking for posts below the last id works only while the listing runs from the highest id down.
// In a listing sorted by score, later posts may have higher ids and would be lost, so such
// searches must not continue this way.
void ListingUrlTest::continuationByIdNeedsTheNewestFirstOrder_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("continues");

    QTest::newRow("plain tags") << u"cat rating:safe"_s << true;
    QTest::newRow("no tags") << QString() << true;
    // A bound narrows the search but leaves its order alone.
    QTest::newRow("an id bound of the user's own") << u"cat id:<5000"_s << true;
    // A word counts as an order only with its colon, so a shared beginning is not enough.
    QTest::newRow("a tag that merely starts like an order") << u"ordinary_day sorting"_s << true;
    QTest::newRow("an excluded order changes nothing") << u"cat -order:score"_s << true;
    QTest::newRow("a Danbooru order") << u"cat order:score"_s << false;
    // Prefixes are matched without regard to case, and the last row shows that a tab separates
    // tags as a space does.
    QTest::newRow("an order in capitals") << u"ORDER:rank cat"_s << false;
    QTest::newRow("a Gelbooru sort") << u"sort:score:desc cat"_s << false;
    QTest::newRow("a favourites order") << u"ordfav:alice"_s << false;
    QTest::newRow("a random listing after a tab") << u"cat\trandom:20"_s << false;
}

void ListingUrlTest::continuationByIdNeedsTheNewestFirstOrder()
{
    QFETCH(QString, tags);
    QFETCH(bool, continues);
    QCOMPARE(canContinueById(encoded(tags)), continues);
}

// programAgent takes no board, so it can't carry a login. userAgent adds one for Danbooru alone; a
// Gelbooru board gives the plain text even with an account set.
void ListingUrlTest::fileHostsAreToldNoAccount()
{
    QCOMPARE(kestrelpix::programAgent(), QByteArray("Kestrelpix/1.0"));
    QCOMPARE(kestrelpix::userAgent(boardOf(0, withAccounts())), QByteArray("Kestrelpix/1.0"));
    QCOMPARE(kestrelpix::userAgent(boardOf(1, withAccounts())), QByteArray("Kestrelpix/1.0 (user alice)"));
}

QTEST_GUILESS_MAIN(ListingUrlTest)
#include "tst_listingurl.moc"
