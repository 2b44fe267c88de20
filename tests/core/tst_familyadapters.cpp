/*
 * Checks how the board family adapters read listing replies and build listing requests, with
 * literals standing in for the boards, so no network is needed. In the reply table a row's status
 * and body go through parseListingReply() and the adapter's readPost(), and describe() flattens
 * the posts to text, so a whole reply compares as one list of strings. The address table goes the
 * other way, from tags, page, id and page size to an address. A last test covers user agent,
 * headers and the place of the credentials. Adapters are looked up by family name with
 * boardFamily().
 */
#include <QTest>

#include "board/boardfamilies.h"
#include "board/listingreply.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// PostSkip gains a value. These words are what the expected lines in the table are written in.
QString skipWord(PostSkip skip)
{
    switch (skip) {
    case PostSkip::None:
        return u"ok"_s;
    case PostSkip::InvalidId:
        return u"invalid id"_s;
    case PostSkip::NoFileAddress:
        return u"no file"_s;
    case PostSkip::UnsupportedAddress:
        return u"unsupported"_s;
    case PostSkip::Withheld:
        return u"withheld"_s;
    }
    // Reached for a value without a case; the empty word leaves a line that matches no expected
    // one.
    return {};
}

// Works like skipWord(), without a default for the same reason.
QString kindWord(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::None:
        return u"none"_s;
    case ChecksumKind::Md5:
        return u"md5"_s;
    case ChecksumKind::Sha1:
        return u"sha1"_s;
    case ChecksumKind::Sha512:
        return u"sha512"_s;
    }
    return {};
}

// One line per post: "<id> <skip>", and for a post to fetch its address,
// extension, checksum kind, first tag and rating.
QString describe(const Post &post)
{
    // A post whose id could not be read has an empty idText in the expected lines, so its line
    // starts with the blank, as in " invalid id".
    QString line = post.idText + u' ' + skipWord(post.skip);
    // A skipped post's line ends after the word, so the rows say nothing about what its other
    // members hold.
    if (post.ok()) {
        // FullyEncoded keeps percent escapes as they are in the address; %20 in the Moebooru row
        // would otherwise compare as a decoded blank.
        line += u' ' + post.file.toString(QUrl::FullyEncoded) + u' ' + post.extension + u' '
                + kindWord(post.checksum.kind);
        // front() on an empty vector is undefined, hence the check. A tag without a category still
        // gets its slash, as in "landscape/".
        if (!post.tags.empty())
            line += u' ' + post.tags.front().name + u'/' + post.tags.front().category;
        // The blank is written even when the rating is empty, which is why some expected lines end
        // in one, as in ".gif none ".
        line += u' ' + post.rating;
    }
    return line;
}

// 40 hex digits, the length of a SHA-1 sum, so that it fits the checksum member it is spliced
// into.
const QString kSha1 = u"0123456789abcdef0123456789abcdef01234567"_s;
// 512 bits at four bits a digit make 128 hex digits.
const QString kSha512 = QString(128, u'a');

} // namespace

// Qt Test runs the private slots in turn and calls a slot's _data partner first to fill its table.
class FamilyAdaptersTest : public QObject
{
    Q_OBJECT

private slots:
    void listingReplies_data();
    void listingReplies();
    void listingAddresses_data();
    void listingAddresses();
    void boardRequestsNameTheUserOnlyWhereAsked();
};

// Replies written from each family's documented shape.
void FamilyAdaptersTest::listingReplies_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("posts"); // describe() of each; empty with an error
    // A null QString compares equal to an empty one, so QString() in a row means that no error is
    // expected.
    QTest::addColumn<QString>("error");
    // Kept apart from the error, because a reply can be an error without saying that numbered
    // pages have come to their end.
    QTest::addColumn<bool>("refusesPaging");

    // Post 12 gives its MD5 partly in capitals and still counts as md5. Its first tag is the
    // artist although the reply lists general first; nlohmann::json sorts object keys, so the
    // reply's order is not there to rely on. Post 10 has an address but is flagged deleted, so it
    // is withheld. Post 9 names the extension exe while its address ends in .gif, and .gif is what
    // is read; having no md5, its kind is none.
    QTest::newRow("e621 reads the file object and withholds a null address")
        << u"e621"_s << 200
        << QByteArray(R"({"posts":[)"
                      R"({"id":12,"file":{"width":10,"height":20,"ext":"webm","size":99,"md5":"0123456789ABCDEF0123456789abcdef",)"
                      R"("url":"https://static1.e621.net/data/01/23/0123.webm"},"score":{"up":3,"down":-1,"total":2},)"
                      R"("tags":{"general":["solo"],"species":["fox"],"artist":["someone"],"invalid":[]},)"
                      R"("rating":"s","sources":["","https://src.example/1"],"flags":{"deleted":false}},)"
                      R"({"id":11,"file":{"ext":"png","size":5,"md5":"0123456789abcdef0123456789abcdef","url":null},)"
                      R"("tags":{"general":["hidden"]},"rating":"e","flags":{"deleted":false}},)"
                      R"({"id":10,"file":{"ext":"png","md5":"0123456789abcdef0123456789abcdef","url":"https://static1.e621.net/data/x.png"},)"
                      R"("flags":{"deleted":true}},)"
                      R"({"id":9,"file":{"ext":"exe","url":"https://static1.e621.net/data/y.gif"}}]})")
        << QStringList{u"12 ok https://static1.e621.net/data/01/23/0123.webm .webm md5 someone/artist s"_s,
                       u"11 withheld"_s, u"10 withheld"_s,
                       u"9 ok https://static1.e621.net/data/y.gif .gif none "_s}
        << QString() << false;
    // An empty list with status 200 is the ordinary end of a search and must give neither an error
    // nor a refusal.
    QTest::newRow("e621's empty last page") << u"e621"_s << 200 << QByteArray(R"({"posts":[]})") << QStringList()
                                            << QString() << false;
    // The board's text is taken from "reason" here and from "message" in the next row, so both
    // members have to be looked at.
    QTest::newRow("e621 past page 750 refuses numbered paging in its own words")
        << u"e621"_s << 410 << QByteArray(R"({"success":false,"reason":"You cannot go beyond page 750."})")
        << QStringList() << u"the board answered 410: You cannot go beyond page 750."_s << true;
    // A refusal that has nothing to do with paging, so refusesPaging() has to stay false although
    // the status is an error too.
    QTest::newRow("e621 turns away a generic user agent")
        << u"e621"_s << 403
        << QByteArray(R"({"success":false,"message":"Please set a descriptive user agent.","code":null})")
        << QStringList() << u"the board answered 403: Please set a descriptive user agent."_s << false;

    // Post 6 has a jpeg_url but no file_url and is withheld rather than fetched as a converted
    // copy. Post 5's address starts with two slashes and comes out with https, the scheme of the
    // site passed to readPost(); its path has no suffix, so .png comes from file_ext.
    QTest::newRow("Moebooru takes file_url only, its extension from the address when not given")
        << u"moebooru"_s << 200
        << QByteArray(R"([{"id":7,"tags":"landscape sky","md5":"0123456789abcdef0123456789abcdef","file_size":4,)"
                      R"("file_url":"https://files.yande.re/image/0123/yande.re%207%20landscape.jpg",)"
                      R"("jpeg_url":"https://files.yande.re/jpeg/0123/x.jpg","sample_url":"https://files.yande.re/sample/x.jpg",)"
                      R"("rating":"s","width":3,"height":4},)"
                      R"({"id":6,"tags":"gone","md5":"0123456789abcdef0123456789abcdef","status":"deleted",)"
                      R"("jpeg_url":"https://files.yande.re/jpeg/0123/y.jpg"},)"
                      R"({"id":5,"tags":"","file_ext":"png","file_url":"//konachan.example/image/z"}])")
        << QStringList{u"7 ok https://files.yande.re/image/0123/yande.re%207%20landscape.jpg .jpg md5 landscape/ s"_s,
                       u"6 withheld"_s, u"5 ok https://konachan.example/image/z .png none "_s}
        << QString() << false;
    // Moebooru replies with a bare array, so there is no member to find the posts under.
    QTest::newRow("Moebooru's empty last page") << u"moebooru"_s << 200 << QByteArray("[]") << QStringList()
                                                << QString() << false;
    QTest::newRow("Moebooru refuses a wrong password in its own words")
        << u"moebooru"_s << 403 << QByteArray(R"({"success":false,"reason":"access denied"})") << QStringList()
        << u"the board answered 403: access denied"_s << false;

    // Post 3's address is joined below /site although the site address has no closing slash; plain
    // URL resolution would replace "site". Its SHA-1 wins over its MD5, and the first of a tag's
    // names is the one read. Post 2's path climbs out with "..", so it is unsupported. Post 1 has
    // an MD5 alone and falls back to it. The last id is a string that is no number.
    QTest::newRow("szurubooru's content addresses are relative to the site, checked by SHA-1")
        << u"szurubooru"_s << 200
        << QByteArray(R"({"query":"","offset":0,"limit":100,"total":4,"results":[)"
                      R"({"id":3,"contentUrl":"data/posts/3_ab.png","checksum":")" + kSha1.toLatin1()
                      + R"(","checksumMD5":"0123456789abcdef0123456789abcdef","safety":"safe",)"
                        R"("tags":[{"names":["sky","blue_sky"],"category":"default","usages":4}],"source":"a\nb"},)"
                        R"({"id":2,"contentUrl":"data/../../etc/passwd","checksum":")" + kSha1.toLatin1() + R"("},)"
                      R"({"id":1,"contentUrl":"data/posts/1_cd.webm","checksumMD5":"0123456789abcdef0123456789abcdef"},)"
                      R"({"id":"x","contentUrl":"data/posts/0.png"}]})")
        << QStringList{u"3 ok https://szuru.example/site/data/posts/3_ab.png .png sha1 sky/default safe"_s,
                       u"2 unsupported"_s, u"1 ok https://szuru.example/site/data/posts/1_cd.webm .webm md5 "_s,
                       u" invalid id"_s}
        << QString() << false;
    QTest::newRow("szurubooru's empty last page")
        << u"szurubooru"_s << 200 << QByteArray(R"({"query":"x","offset":200,"limit":100,"total":200,"results":[]})")
        << QStringList() << QString() << false;
    // The text comes from "description", not from "title", with the JSON escapes around the quotes
    // undone.
    QTest::newRow("szurubooru refuses a search in its own words")
        << u"szurubooru"_s << 400
        << QByteArray(R"({"name":"SearchError","title":"Search error","description":"Unknown named token: \"colour\"."})")
        << QStringList() << u"the board answered 400: Unknown named token: \"colour\"."_s << false;

    // The reply has no rating member; "safe" at the end of the line comes from the tag of that
    // name. "artist:someone" stays whole, with an empty category. Post 41 is hidden and has no
    // address, and counts as withheld rather than as having no file. Post 40's ftp address is
    // unsupported.
    QTest::newRow("Philomena is checked by SHA-512 and withholds hidden images")
        << u"philomena"_s << 200
        << QByteArray(R"({"images":[{"id":42,"view_url":"https://derpicdn.example/img/view/2020/1/1/42.png","format":"png",)"
                      R"("size":12,"width":2,"height":3,"tags":["artist:someone","safe","pony"],"sha512_hash":")"
                      + kSha512.toLatin1() + R"(","orig_sha512_hash":")" + QByteArray(128, 'b')
                      + R"(","hidden_from_users":false,"source_url":"https://src.example/42"},)"
                        R"({"id":41,"hidden_from_users":true,"duplicate_of":40},)"
                        R"({"id":40,"view_url":"ftp://derpicdn.example/40.png","format":"png"}],"total":3})")
        << QStringList{u"42 ok https://derpicdn.example/img/view/2020/1/1/42.png .png sha512 artist:someone/ safe"_s,
                       u"41 withheld"_s, u"40 unsupported"_s}
        << QString() << false;
    QTest::newRow("Philomena's empty last page") << u"philomena"_s << 200 << QByteArray(R"({"images":[],"total":0})")
                                                 << QStringList() << QString() << false;
    // Here the text comes from "error". A rate limit passes, so it must not read as the end of
    // numbered paging.
    QTest::newRow("Philomena slows a long run down")
        << u"philomena"_s << 429 << QByteArray(R"({"error":"You are being rate limited."})") << QStringList()
        << u"the board answered 429: You are being rate limited."_s << false;
}

void FamilyAdaptersTest::listingReplies()
{
    QFETCH(QString, family);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, posts);
    QFETCH(QString, error);
    QFETCH(bool, refusesPaging);

    const BoardFamily *adapter = boardFamily(family);
    // Leaves the test before the pointer is used if the family name is unknown.
    QVERIFY(adapter);
    // Asked with the raw status and body, since a refusal such as e621's 410 carries no posts to
    // parse.
    QCOMPARE(adapter->refusesPaging(status, body), refusesPaging);
    // The 0 means that no page size was asked for, as in the address table. postsMember() tells
    // the parser where this family keeps its posts: the rows have them under "posts", "results" or
    // "images", or in a bare array.
    const ListingPage page = parseListingReply(status, body, postsAskedFor(*adapter, 0), adapter->postsMember());
    QCOMPARE(page.error, error);
    QStringList read;
    // Records that cannot be fetched are described too, so a skipped post keeps its place in the
    // list. One site address serves all the families, because absolute addresses come out
    // unchanged whatever the site.
    for (const nlohmann::json &record : page.posts)
        read << describe(adapter->readPost(record, QUrl(u"https://szuru.example/site"_s)));
    QCOMPARE(read, posts);
}

void FamilyAdaptersTest::listingAddresses_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<int>("page");
    // 0 stands for numbered paging; any other value in the rows replaces the page number.
    QTest::addColumn<qint64>("belowId");
    // 0 leaves the size to the family: e621 then sends no limit, Moebooru sends 100 and Philomena
    // 50.
    QTest::addColumn<int>("postsPerPage");
    QTest::addColumn<QString>("url"); // after https://board.example

    QTest::newRow("e621 is never sent a page size above 320")
        << u"e621"_s << u"fox rating:s"_s << 3 << qint64(0) << 1000 << u"/posts.json?tags=fox%20rating:s&page=3&limit=320"_s;
    // The id takes the place of the page number, with a b before it.
    QTest::newRow("e621 below an id") << u"e621"_s << u"fox"_s << 1 << qint64(500) << 0 << u"/posts.json?tags=fox&page=b500"_s;
    QTest::newRow("Moebooru sends 100 when no page size is asked for")
        << u"moebooru"_s << u"sky"_s << 2 << qint64(0) << 0 << u"/post.json?tags=sky&limit=100&page=2"_s;
    // The id becomes one more tag, id:<500 with its sign escaped, and no page is sent. The 5000
    // asked for is cut to 1000.
    QTest::newRow("Moebooru goes below an id by a tag, at most 1000 a page")
        << u"moebooru"_s << u"sky"_s << 1 << qint64(500) << 5000 << u"/post.json?tags=sky%20id:%3C500&limit=1000"_s;
    // The offset is worked out from the capped size: (3 - 1) * 100 = 200. With the 500 asked for
    // it would be 1000 and skip posts.
    QTest::newRow("szurubooru pages by offset, at most 100")
        << u"szurubooru"_s << u"sky"_s << 3 << qint64(0) << 500
        << u"/api/posts/?offset=200&limit=100&query=sky&fields=id,contentUrl,checksum,checksumMD5,fileSize,canvasWidth,"
           "canvasHeight,tags,safety,source,score"_s;
    // The range includes its upper end, so below 500 is written as 499. Page 7 is ignored and the
    // offset is 0, because the id already marks the place. With no tags the range stands alone,
    // without a blank before it.
    QTest::newRow("szurubooru below an id by an inclusive range")
        << u"szurubooru"_s << u""_s << 7 << qint64(500) << 20
        << u"/api/posts/?offset=0&limit=20&query=id:..499&fields=id,contentUrl,checksum,checksumMD5,fileSize,canvasWidth,"
           "canvasHeight,tags,safety,source,score"_s;
    QTest::newRow("Philomena searches everything for no tags, at most 50 a page")
        << u"philomena"_s << u""_s << 2 << qint64(0) << 80 << u"/api/v1/json/search/images?q=*&page=2&per_page=50"_s;
    // Terms are joined by a comma here, not by a blank, and page 9 gives way to page 1 of the
    // narrowed search.
    QTest::newRow("Philomena below an id by a term")
        << u"philomena"_s << u"safe, pony"_s << 9 << qint64(500) << 0
        << u"/api/v1/json/search/images?q=safe,%20pony,%20id.lt:500&page=1&per_page=50"_s;
}

void FamilyAdaptersTest::listingAddresses()
{
    QFETCH(QString, family);
    QFETCH(QString, tags);
    QFETCH(int, page);
    QFETCH(qint64, belowId);
    QFETCH(int, postsPerPage);
    QFETCH(QString, url);

    const BoardFamily *adapter = boardFamily(family);
    QVERIFY(adapter);
    ListingQuery query;
    query.encodedTags = tags;
    query.position = ListingPosition{page, belowId, 0};
    query.postsPerPage = postsPerPage;
    // An empty account keeps credentials out of the address, so the rows compare paging and search
    // alone.
    const QUrl made = adapter->listingUrl(QUrl(u"https://board.example"_s), query, BoardAccount{});
    QCOMPARE(made.toString(QUrl::FullyEncoded), u"https://board.example"_s + url);
}

// Only e621 wants the user named in its user agent; szurubooru takes its
// token as a header, and every family's credentials stay out of the address
// unless they belong there.
void FamilyAdaptersTest::boardRequestsNameTheUserOnlyWhereAsked()
{
    const BoardAccount account{u"fox_fan"_s, u"s3cret"_s};
    QCOMPARE(boardFamily(u"e621")->userAgent("Kestrelpix/1.2", account), QByteArray("Kestrelpix/1.2 (by fox_fan on e621)"));
    // Without a user name the program's own user agent goes out as it is, with no empty brackets.
    QCOMPARE(boardFamily(u"e621")->userAgent("Kestrelpix/1.2", BoardAccount{}), QByteArray("Kestrelpix/1.2"));

    const auto headers = boardFamily(u"szurubooru")->listingHeaders(account);
    // Looked up by content, so the order of the headers does not matter.
    QVERIFY(headers.contains(std::pair{QByteArray("Accept"), QByteArray("application/json")}));
    // The name and the token are joined by a colon and encoded together in Base64.
    QVERIFY(headers.contains(std::pair{QByteArray("Authorization"), "Token " + QByteArray("fox_fan:s3cret").toBase64()}));
    // Without an account one header is left, so no Authorization is sent with empty credentials.
    QCOMPARE(boardFamily(u"szurubooru")->listingHeaders(BoardAccount{}).size(), 1);

    ListingQuery query;
    query.encodedTags = u"sky"_s;
    const QUrl moebooru = boardFamily(u"moebooru")->listingUrl(QUrl(u"https://yande.example"_s), query, account);
    // A default query has no page number in Moebooru's address. The account's second value arrives
    // unchanged as password_hash, so listingUrl() does no hashing of its own.
    QCOMPARE(moebooru.query(), u"tags=sky&limit=100&login=fox_fan&password_hash=s3cret"_s);
    QVERIFY(!boardFamily(u"e621")->listingUrl(QUrl(u"https://e621.example"_s), query, account).toString().contains(u"s3cret"));

    // Philomena's account is its key alone; its filter is the board's setting.
    query.options.insert(u"filter_id"_s, u"56027"_s);
    const BoardAccount key{QString(), u"s3cret"_s, true};
    // A key without a user name has to count as an account, or Philomena's key would not be sent.
    QVERIFY(key.isSet());
    // The whole query is compared as text, so the order of its items counts: the board's options
    // stand before the key.
    QCOMPARE(boardFamily(u"philomena")->listingUrl(QUrl(u"https://derpi.example"_s), query, key).query(),
             u"q=sky&page=1&per_page=50&filter_id=56027&key=s3cret"_s);
}

// Makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(FamilyAdaptersTest)
#include "tst_familyadapters.moc"
