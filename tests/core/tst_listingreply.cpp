/*
 * Runs table-driven checks of how a board's HTTP status and body become a ListingPage: either
 * posts in their order, or no posts and a readable error. A _data slot fills the rows for the slot
 * of the same name, which fetches one row, calls the parser and compares. The second table also
 * tells the parser how many posts were asked for and feeds it oversized bodies, mostly built by
 * pageOf, to pin where reading stops. The last table checks how that number is derived from a
 * family and a limit.
 */
#include <QTest>

#include "board/boardfamilies.h"
#include "board/listingreply.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

// Qt Test finds the private slots through the meta-object and pairs X with X_data by name alone,
// so the two have to be renamed together.
class ListingReplyTest : public QObject
{
    Q_OBJECT

private slots:
    void parseListingReply_data();
    void parseListingReply();
    void aPageFarBeyondWhatItAskedForIsRefusedWhole_data();
    void aPageFarBeyondWhatItAskedForIsRefusedWhole();
    void postsAskedFor_data();
    void postsAskedFor();
};

// The errors are compared as whole strings, so rewording a message in the parser means rewording
// its rows here.
void ListingReplyTest::parseListingReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("posts"); // the posts as one compact array; empty when refused
    QTest::addColumn<QString>("error");

    // nlohmann::json sorts object members by name, so file_url stands before id in the expected
    // text although the body sends id first. The order of the posts themselves, 11 then 10, must
    // survive.
    QTest::newRow("a Gelbooru page lists its posts in order")
        << 200
        << QByteArray(R"({"@attributes":{"limit":100,"offset":0,"count":2},)"
                      R"("post":[{"id":11,"file_url":"https://img.example/a.jpg"},{"id":10,"file_url":"https://img.example/b.png"}]})")
        << QByteArray(R"([{"file_url":"https://img.example/a.jpg","id":11},{"file_url":"https://img.example/b.png","id":10}])")
        << QString();
    // Offset 300 lies past the count of 250. A reply with attributes but no list has to count as
    // an empty page, not as an unknown shape.
    QTest::newRow("a Gelbooru page past the last one has no post member")
        << 200 << QByteArray(R"({"@attributes":{"limit":100,"offset":300,"count":250}})") << QByteArray("[]")
        << QString();
    QTest::newRow("an older board's bare array")
        << 200 << QByteArray(R"([{"id":5,"file_url":"https://safe.example//images/1/x.jpg?5"}])")
        << QByteArray(R"([{"file_url":"https://safe.example//images/1/x.jpg?5","id":5}])") << QString();
    // An empty body is not valid JSON, so it must be told apart from unreadable text when the
    // status is 200.
    QTest::newRow("an older board's empty page is an empty body") << 200 << QByteArray() << QByteArray("[]")
                                                                   << QString();
    QTest::newRow("a blank body is an empty page") << 200 << QByteArray(" \r\n\t") << QByteArray("[]") << QString();
    QTest::newRow("a Danbooru empty page") << 200 << QByteArray("[]") << QByteArray("[]") << QString();
    QTest::newRow("null is an empty page") << 200 << QByteArray("null") << QByteArray("[]") << QString();
    QTest::newRow("an empty object is an empty page") << 200 << QByteArray("{}") << QByteArray("[]") << QString();
    // The parser checks only that the page is a list. What its elements are is left to the code
    // that takes the posts.
    QTest::newRow("elements that are not objects are kept for the planner")
        << 200 << QByteArray(R"([1,"x",null])") << QByteArray(R"([1,"x",null])") << QString();

    // Only the first line of a plain text reply goes into the error.
    QTest::newRow("Gelbooru without credentials answers 401 with a text")
        << 401 << QByteArray("Missing authentication. Add api_key and user_id to the request.\nSecond line")
        << QByteArray() << u"the board answered 401: Missing authentication. Add api_key and user_id to the request."_s;
    // The message member is preferred to the error member, which holds a class name rather than a
    // sentence.
    QTest::newRow("Danbooru refuses a third tag with 422")
        << 422
        << QByteArray(R"({"success":false,"error":"PostQuery::TagLimitError",)"
                      R"("message":"You cannot search for more than 2 tags at a time."})")
        << QByteArray() << u"the board answered 422: You cannot search for more than 2 tags at a time."_s;
    QTest::newRow("Danbooru past page 1000 answers 410")
        << 410 << QByteArray(R"({"success":false,"error":"PaginationExtension::PaginationError","message":"You cannot go beyond page 1000."})")
        << QByteArray() << u"the board answered 410: You cannot go beyond page 1000."_s;
    QTest::newRow("too many requests with an empty body") << 429 << QByteArray() << QByteArray()
                                                          << u"the board answered 429"_s;
    // The tag is written in capitals here, so the search for the title must ignore case.
    QTest::newRow("a server error page is told by its title")
        << 500
        << QByteArray("<!DOCTYPE html>\n<html><head><TITLE>Internal Server Error</TITLE></head>"
                      "<body><h1>Oops</h1></body></html>")
        << QByteArray() << u"the board answered 500: Internal Server Error"_s;
    // The status is judged before the body: the same "[]" is an empty page under 200. As it holds
    // no text to quote, the error ends after the number.
    QTest::newRow("an error status with a list is still an error") << 502 << QByteArray("[]") << QByteArray()
                                                                     << u"the board answered 502"_s;
    // The quoted text is cut to 120 characters, and the ellipsis comes on top of them.
    QTest::newRow("a long error text is shortened")
        << 503 << QByteArray(300, 'x') << QByteArray() << u"the board answered 503: "_s + QString(120, u'x') + u'…';

    QTest::newRow("a body that is not JSON")
        << 200 << QByteArray("<html>too deep</html>") << QByteArray()
        << u"the board's reply could not be read: <html>too deep</html>"_s;
    QTest::newRow("JSON followed by more text") << 200 << QByteArray("[] []") << QByteArray()
                                                << u"the board's reply could not be read: [] []"_s;
    // Unreadable bodies are cut at 60 characters. The run of two control characters becomes one
    // space and so does the line break, which makes "oops [2J " 9 characters long and leaves room
    // for 51 of the 100 letters.
    QTest::newRow("a long unreadable body is cut and control characters are not printed")
        << 200 << QByteArray("oops\x01\x1b[2J\n") + QByteArray(100, 'y') << QByteArray()
        << u"the board's reply could not be read: oops [2J "_s + QString(51, u'y') + u'…';
    // The members are named in alphabetical order, not in the order of the body, where success
    // comes first.
    QTest::newRow("an object of another shape")
        << 200 << QByteArray(R"({"success":true,"count":3})") << QByteArray()
        << u"the board's reply is not a list of posts (an object with the members count, success)"_s;
    QTest::newRow("an object with a message tells it")
        << 200 << QByteArray(R"({"success":false,"message":"Database timed out"})") << QByteArray()
        << u"the board's reply is not a list of posts (it says: Database timed out)"_s;
    // A post member that is present but no list is an error, unlike one that is absent.
    QTest::newRow("a post member that is not a list")
        << 200 << QByteArray(R"({"@attributes":{},"post":{"id":1}})") << QByteArray()
        << u"the board's reply is not a list of posts (its \"post\" member is an object)"_s;
    QTest::newRow("a string") << 200 << QByteArray(R"("busy")") << QByteArray()
                              << u"the board's reply is not a list of posts (a string)"_s;
    QTest::newRow("a number") << 200 << QByteArray("42") << QByteArray()
                              << u"the board's reply is not a list of posts (a number)"_s;
}

// The error is compared first, so a failing row prints the message instead of a mere true or
// false. A refused page must hold no posts at all, so a caller can't pick up half a page.
void ListingReplyTest::parseListingReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, posts);
    QFETCH(QString, error);

    const ListingPage page = kestrelpix::parseListingReply(status, body);
    QCOMPARE(page.error, error);
    QCOMPARE(page.ok(), error.isEmpty());
    if (page.ok())
        QCOMPARE(QByteArray::fromStdString(nlohmann::json(page.posts).dump()), posts);
    else
        QVERIFY(page.posts.empty());
}

namespace {

// "[{},{},...]" or {"@attributes":...,"post":[...]} with `count` posts.
QByteArray pageOf(qsizetype count, bool gelbooruObject = false, const QByteArray &post = "{}")
{
    QByteArray list = "[";
    // One element and its comma take post.size() + 1 bytes, so ten million "{}" need about 30 MB.
    // Reserving that once spares the loop repeated reallocation.
    list.reserve(count * (post.size() + 1) + 64);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            list += ',';
        list += post;
    }
    list += ']';
    if (!gelbooruObject)
        return list;
    // The count of 100000 has nothing to do with the real length of the list, so a row with this
    // wrapper also shows that the bound counts the posts themselves.
    return R"({"@attributes":{"limit":100,"offset":0,"count":100000},"post":)" + list + '}';
}

} // namespace

// The bound is twice the number asked for: an ask of 100 reads 200 posts and refuses 201. Other
// rows show that size and depth are limited apart from the number of posts.
void ListingReplyTest::aPageFarBeyondWhatItAskedForIsRefusedWhole_data()
{
    QTest::addColumn<int>("postsAsked");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("posts"); // -1: refused
    QTest::addColumn<QString>("error");

    const QString beyond = u"the board's reply lists more than %1 posts on one page, far more than asked for"_s;
    const QString tooMuch = u"the board's reply holds far more data than a page of posts"_s;
    QTest::newRow("twice the ask is still read") << 100 << pageOf(200) << 200 << QString();
    QTest::newRow("one post more is refused") << 100 << pageOf(201) << -1 << beyond.arg(200);
    QTest::newRow("in a Gelbooru object too, whose attributes are no posts")
        << 100 << pageOf(200, true) << 200 << QString();
    QTest::newRow("one post more in a Gelbooru object") << 100 << pageOf(201, true) << -1 << beyond.arg(200);
    QTest::newRow("posts that are not objects count as well") << 20 << pageOf(41, false, "1") << -1 << beyond.arg(40);
    QTest::newRow("ten million tiny posts stop at the bound") << 100 << pageOf(10'000'000) << -1 << beyond.arg(200);
    // The ask is lowered to maxPostsAsked before it is doubled. The 2001 posts must stay above
    // that double, so a constant over 1000 needs a longer page here.
    QTest::newRow("an ask beyond any board's is capped")
        << 1'000'000 << pageOf(2001) << -1 << beyond.arg(2 * kestrelpix::maxPostsAsked);
    // An ask of 1 allows 2 posts. The 100 elements under junk are not counted against it.
    QTest::newRow("a list beside the posts holds no posts")
        << 1 << QByteArray(R"({"junk":)" + pageOf(100) + R"(,"post":[{"id":1}]})") << 1 << QString();
    // Two posts are far below the bound of 200, but each is an array of a million zeros, so it is
    // the amount of data that refuses this page.
    QTest::newRow("posts of a million values each")
        << 100 << pageOf(2, false, pageOf(1'000'000, false, "0")) << -1 << tooMuch;
    // The brackets are never closed, yet the error names the depth, so reading has to stop long
    // before the end of the text.
    QTest::newRow("thirty megabytes of nested brackets stop at the depth bound")
        << 100 << QByteArray(30'000'000, '[') << -1
        << u"the board's reply is nested far deeper than a page of posts"_s;
    // The deepest object here is the fifth level, counting the outer list, which the depth bound
    // must still let through.
    QTest::newRow("a post as deep as a Danbooru one with its media variants is read")
        << 20 << QByteArray(R"([{"id":1,"media_asset":{"variants":[{"type":"720x720","url":"x"}]}}])") << 1
        << QString();
    // The empty body is only a mark: the test function builds the real one, which keeps another
    // large buffer out of the table.
    QTest::newRow("an error reply's huge body is read for its message no further")
        << 100 << QByteArray() << -1 << u"the board answered 500"_s;
}

void ListingReplyTest::aPageFarBeyondWhatItAskedForIsRefusedWhole()
{
    QFETCH(int, postsAsked);
    QFETCH(QByteArray, body);
    QFETCH(int, posts);
    QFETCH(QString, error);

    const bool errorReply = body.isEmpty();
    // The message stands behind five million elements. The expected error lacks "late", which
    // shows that the parser gave up before reaching it.
    if (errorReply)
        body = R"({"junk":)" + pageOf(5'000'000) + R"(,"message":"late"})";
    const ListingPage page = kestrelpix::parseListingReply(errorReply ? 500 : 200, body, postsAsked);
    QCOMPARE(page.error, error);
    // A refused row carries -1, which becomes 0 because a refusal leaves no posts. Both sides are
    // cast as QCOMPARE wants equal types.
    QCOMPARE(qsizetype(page.posts.size()), qsizetype(std::max(posts, 0)));
}

// A limit of 0 means that none was given, and the family's own page size takes its place: 100 for
// Gelbooru, 20 for Danbooru. A larger limit than maxPostsAsked is lowered to it.
void ListingReplyTest::postsAskedFor_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("asked");

    QTest::newRow("Gelbooru pages hold what Num asks") << u"gelbooru"_s << 7 << 7;
    QTest::newRow("Gelbooru's own 100 without a limit") << u"gelbooru"_s << 0 << 100;
    QTest::newRow("Danbooru's limit") << u"danbooru"_s << 7 << 7;
    QTest::newRow("Danbooru's own default without a limit") << u"danbooru"_s << 0 << 20;
    QTest::newRow("a limit beyond any board's") << u"danbooru"_s << 5000 << kestrelpix::maxPostsAsked;
}

void ListingReplyTest::postsAskedFor()
{
    QFETCH(QString, family);
    QFETCH(int, limit);
    QFETCH(int, asked);
    // The family is dereferenced without a check, so a row may only use a name that boardFamily
    // knows.
    QCOMPARE(kestrelpix::postsAskedFor(*boardFamily(family), limit), asked);
}

// The parser needs no window, so the tests run with a QCoreApplication. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ListingReplyTest)
#include "tst_listingreply.moc"
