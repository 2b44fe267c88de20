/*
 * Checks over real HTTP that a TestBoard answers listing and file requests with the contents,
 * order, faults and delays its options ask for. One server thread and one network manager serve
 * the whole run, and init() puts the board's options and statistics back before each test function
 * or data row, so request counts start from nothing. A test sets up the board through its pointer,
 * asks with the blocking fetch(), and compares the answer with ids counted from 1000 or with
 * TestBoard's own file functions. Tests that need a half-finished transfer or a raw byte stream
 * use their own reply or socket instead.
 */
#include "board/listingurl.h"
#include "testboards.h"
#include "testboardthread.h"

#include <QCryptographicHash>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

using namespace kestrelpix;
using namespace kestrelpix::testing;
using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// What fetch() leaves of one request. After a timeout the status may be 0 and the body incomplete;
// no field says whether the reply finished. The reply is already marked for deletion, so read its
// headers before the next fetch(), whose event loop may delete it.
struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QNetworkReply *reply = nullptr; // still alive for header checks, deleted later

    QByteArray header(const QByteArray &name) const { return reply ? reply->rawHeader(name) : QByteArray(); }
    // Gives 0 when the header is missing or is no number.
    qint64 contentLength() const { return header("Content-Length").toLongLong(); }
    // Parses afresh on each call and throws if the body is not JSON. Where plain text may come
    // back, ask json::accept() first, as the test of deep listings does.
    json parsed() const { return json::parse(body.toStdString()); }
};

} // namespace

// Qt Test runs initTestCase() once, init() before each test function or data row, and hands the
// rows of a name_data() slot to the slot called name. Other private slots are run as tests, so
// helpers such as fetch() must stay out of that section.
class TestTestBoard : public QObject
{
    Q_OBJECT

private:
    // Declared before the manager: members are destroyed in reverse order, so the client goes
    // before the server even when cleanupTestCase() has not run.
    std::unique_ptr<TestBoardThread> m_board;
    std::unique_ptr<QNetworkAccessManager> m_nam;

    // Turns Qt's asynchronous request into a blocking call by running a nested event loop until
    // the reply finishes or 20 seconds pass. The server lives on another thread, so it keeps
    // answering meanwhile. On a timeout the caller gets whatever has arrived, and its comparisons
    // fail instead of the run hanging.
    Fetched fetch(const QString &urlText, const QList<std::pair<QByteArray, QByteArray>> &headers = {},
                  const QByteArray &verb = "GET")
    {
        QNetworkRequest request{QUrl(urlText)};
        // Redirects are not followed, so that faults() can see the 302 and its Location header;
        // otherwise Qt would go on to the target and report that answer.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // With head() Qt knows that no body follows the announced Content-Length.
        QNetworkReply *reply = verb == "HEAD" ? m_nam->head(request) : m_nam->sendCustomRequest(request, verb);
        // Takes the reply away from the manager, whose child it would otherwise be.
        reply->setParent(this);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when fetch() returns
        // goes away with the loop and cannot call into a dead object.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        Fetched f;
        f.reply = reply;
        // Stays 0 when no HTTP answer arrived, since an empty attribute converts to 0.
        f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        f.body = reply->readAll();
        f.error = reply->error();
        reply->deleteLater();
        return f;
    }

    // The query is appended as it stands: pass an empty string or text that starts with "&" and is
    // already percent-encoded.
    QString gelbooruUrl(const QString &query) const
    {
        return m_board->baseUrl() + QStringLiteral("/index.php?page=dapi&s=post&q=index&json=1") + query;
    }

private slots:
    void initTestCase()
    {
        // No port is asked for, so tests must take the address from baseUrl() or port().
        m_board = std::make_unique<TestBoardThread>();
        QVERIFY(m_board->isListening());
        QVERIFY(m_board->baseUrl().startsWith(u"http://127.0.0.1:"));
        m_nam = std::make_unique<QNetworkAccessManager>();
    }

    void init()
    {
        // The board outlives each test, so a tag limit, latency or required key set by one would
        // otherwise change the answers the next one gets.
        m_board->board()->setOptions({});
        m_board->board()->resetStats();
    }

    void cleanupTestCase()
    {
        // The client closes its connections while the server's thread still runs; the reset after
        // it then stops and joins that thread.
        m_nam.reset();
        m_board.reset();
    }

    // With 250 posts, offset is pid times the limit after capping, and posts is what remains from
    // there, up to the limit. For "&pid=2" that is 2 * 100 = 200, leaving 50; for "&limit=7&pid=3"
    // it is 3 * 7 = 21, with a full page of 7.
    void gelbooruPages_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("posts");
        QTest::newRow("page 1 may omit pid and holds the first hundred") << QString() << 0 << 100 << 100;
        QTest::newRow("pid is a 0-based page index") << QStringLiteral("&pid=1") << 100 << 100 << 100;
        QTest::newRow("the last page is partial") << QStringLiteral("&pid=2") << 200 << 100 << 50;
        QTest::newRow("past the last page there are no posts") << QStringLiteral("&pid=3") << 300 << 100 << 0;
        QTest::newRow("a limit above 100 is cut to 100") << QStringLiteral("&limit=500") << 0 << 100 << 100;
        QTest::newRow("a small limit pages finely") << QStringLiteral("&limit=7&pid=3") << 21 << 7 << 7;
    }

    void gelbooruPages()
    {
        QFETCH(QString, query);
        QFETCH(int, offset);
        QFETCH(int, limit);
        QFETCH(int, posts);
        m_board->board()->setGeneratedPosts(250);

        const Fetched f = fetch(gelbooruUrl(query));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const json reply = f.parsed();
        // The count covers the whole listing, not the page, so it is 250 in each row, even past
        // the end.
        QCOMPARE(reply.at("@attributes").at("count").get<int>(), 250);
        QCOMPARE(reply.at("@attributes").at("offset").get<int>(), offset);
        QCOMPARE(reply.at("@attributes").at("limit").get<int>(), limit);
        // An empty page leaves the "post" key out altogether rather than giving an empty array, so
        // readers must not call at("post") unchecked.
        QCOMPARE(reply.contains("post"), posts > 0);
        if (posts == 0)
            return;
        const json &list = reply.at("post");
        QCOMPARE(int(list.size()), posts);
        for (int i = 0; i < posts; ++i) {
            const json &post = list.at(size_t(i));
            // Checked apart from the value, because ids may also be strings in posts that a test
            // sets itself.
            QVERIFY(post.at("id").is_number_integer());
            QCOMPARE(post.at("id").get<qint64>(), 1000 + offset + i);
            QCOMPARE(QString::fromStdString(post.at("file_url").get<std::string>()),
                     m_board->fileUrl(1000 + offset + i));
        }
    }

    void gelbooruVariants()
    {
        TestBoard &board = *m_board->board();
        board.setGeneratedPosts(3);
        // The listing is now the array of posts alone, without "@attributes" around it.
        board.setGelbooruBareArray(true);
        Fetched f = fetch(gelbooruUrl(QString()));
        QVERIFY(f.parsed().is_array());
        QCOMPARE(f.parsed().size(), size_t(3));
        // Three posts fit on the first page, so pid=1 starts past the end. In this form the answer
        // is then a 200 with no body at all, which is not valid JSON; hence no parsed() here.
        f = fetch(gelbooruUrl(QStringLiteral("&pid=1")));
        QCOMPARE(f.status, 200);
        QVERIFY(f.body.isEmpty());

        board.setRequireGelbooruKey(true);
        f = fetch(gelbooruUrl(QString()));
        QCOMPARE(f.status, 401);
        QVERIFY(f.header("Content-Type").startsWith("text/plain"));
        QVERIFY(f.body.contains("api_key"));
        // A key alone is not enough: the user id must be a number, so "me" is refused and "42"
        // accepted.
        QCOMPARE(fetch(gelbooruUrl(QStringLiteral("&api_key=k&user_id=me"))).status, 401);
        QCOMPARE(fetch(gelbooruUrl(QStringLiteral("&api_key=k&user_id=42"))).status, 200);
    }

    // A real board's posts share most of their tags: past "kestrelpix" they
    // come from one vocabulary.
    void generatedPostsCarryTheTagsAskedFor()
    {
        TestBoardOptions options;
        options.postCount = 100;
        options.tagsPerPost = 25;
        m_board->board()->setOptions(options);
        // Copies the array, since at() gives a reference into the temporary that parsed()
        // returned. The copy is also what the second listing is compared with at the end.
        const json list = fetch(gelbooruUrl(QString())).parsed().at("post");
        QCOMPARE(list.size(), size_t(100));
        QHash<QString, int> posts; // of each tag
        for (const json &post : list) {
            const QStringList tags = QString::fromStdString(post.at("tags").get<std::string>()).split(u' ');
            // The set drops duplicates, so 25 here means 25 different tags on the post.
            QCOMPARE(QSet<QString>(tags.cbegin(), tags.cend()).size(), 25);
            QCOMPARE(tags.first(), u"kestrelpix"_s);
            for (const QString &tag : tags.mid(1)) {
                // "tag_" is four characters long, so mid(4) is the number behind it, which must
                // lie below 5000.
                QVERIFY2(tag.startsWith(u"tag_"_s) && tag.mid(4).toInt() < 5000, qPrintable(tag));
                ++posts[tag];
            }
        }
        // The 100 posts carry 24 of these tags each, 2400 in all. That is fewer than the 5000
        // names, so sharing does not follow from the numbers alone and has to be checked.
        QVERIFY(std::any_of(posts.cbegin(), posts.cend(), [](int count) { return count > 1; }));
        // The same post has the same tags every time it is listed.
        QVERIFY(fetch(gelbooruUrl(QString())).parsed().at("post") == list);
    }

    // The first id is 1000 + (page - 1) * limit, with the limit brought into 1 to 200 first.
    // "&limit=0&page=3" thus gives 1000 + 2 * 1 = 1002. With 20 a page, page 14 would start at
    // offset 260, past the 250 posts; firstId is not looked at in that row.
    void danbooruPages_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("firstId");
        QTest::addColumn<int>("posts");
        QTest::newRow("the first page holds 20 by default") << QString() << 1000 << 20;
        QTest::newRow("page is 1-based") << QStringLiteral("&page=2") << 1020 << 20;
        QTest::newRow("a limit above 200 is cut to 200") << QStringLiteral("&limit=1000") << 1000 << 200;
        QTest::newRow("a limit of 0 becomes 1") << QStringLiteral("&limit=0&page=3") << 1002 << 1;
        QTest::newRow("the last page is partial") << QStringLiteral("&limit=200&page=2") << 1200 << 50;
        QTest::newRow("past the end the array is empty") << QStringLiteral("&page=14") << 0 << 0;
    }

    void danbooruPages()
    {
        QFETCH(QString, query);
        QFETCH(int, firstId);
        QFETCH(int, posts);
        m_board->board()->setGeneratedPosts(250);
        const Fetched f = fetch(m_board->baseUrl() + QStringLiteral("/posts.json?tags=a") + query);
        QCOMPARE(f.status, 200);
        const json list = f.parsed();
        QVERIFY(list.is_array());
        QCOMPARE(int(list.size()), posts);
        for (int i = 0; i < posts; ++i)
            QCOMPARE(list.at(size_t(i)).at("id").get<int>(), firstId + i);
    }

    void danbooruErrorsAndRecords()
    {
        TestBoard &board = *m_board->board();
        // Three tags are one too many now, while the two tags of the last request below still
        // pass.
        board.setDanbooruTagLimit(2);
        const QString base = m_board->baseUrl() + QStringLiteral("/posts.json");
        Fetched f = fetch(base + QStringLiteral("?tags=a+b+c"));
        QCOMPARE(f.status, 422);
        QCOMPARE(f.parsed().at("message").get<std::string>(), "You cannot search for more than 2 tags at a time.");
        QCOMPARE(f.parsed().at("success").get<bool>(), false);

        // One page past the deepest that is answered. The refusal is JSON with a message, unlike
        // Gelbooru's.
        f = fetch(base + QStringLiteral("?tags=a&page=1001"));
        QCOMPARE(f.status, 410);
        QVERIFY(f.parsed().contains("message"));

        // Encoded characters reach the board intact: "+" only means a space
        // when it is not encoded.
        f = fetch(base + QStringLiteral("?tags=c%2B%2B+rock%26roll&page=1"),
                  {{"Authorization", "Basic dXNlcjprZXk="}, {"User-Agent", "Kestrelpix/1.0 (user u)"}});
        QCOMPARE(f.status, 200);
        // The requests recorded since init(), in order of arrival and with the refused ones
        // included, so the last is the one just sent.
        const QList<RecordedRequest> seen = board.requests();
        QCOMPARE(seen.size(), 3);
        const RecordedRequest &last = seen.last();
        QCOMPARE(last.method, QByteArray("GET"));
        QCOMPARE(last.path, QStringLiteral("/posts.json"));
        // The unencoded "+" has become a space and %2B and %26 their characters, so the board sees
        // the two tags "c++" and "rock&roll".
        QCOMPARE(last.queryValue(QStringLiteral("tags")), QStringLiteral("c++ rock&roll"));
        // Asked for in lower case although it was sent as "Authorization": looking up a header
        // does not depend on case.
        QCOMPARE(last.header("authorization"), QByteArray("Basic dXNlcjprZXk="));
        QCOMPARE(last.header("User-Agent"), QByteArray("Kestrelpix/1.0 (user u)"));
        // By path alone all three requests count; with the query included, as in the next check,
        // just the one that matches it does.
        QCOMPARE(board.pathRequestCount(QStringLiteral("/posts.json")), 3);
        QCOMPARE(board.requestCount(QStringLiteral("/posts.json?tags=a&page=1001")), 1);
    }

    // Gelbooru's limit is on the offset in posts: 200 * 100 = 20000 is answered and 20100 is not,
    // and with seven a page 2858 * 7 = 20006 is too deep as well. Danbooru's is on the page
    // number, so page 1001 is refused even at one post a page. Bounds by id ("id:%3C5" is "id:<5")
    // escape both.
    void deepListingsAreRefusedAsOnTheRealBoards_data()
    {
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("isJson");

        const QString gel = u"/index.php?page=dapi&s=post&q=index&json=1&tags=a"_s;
        QTest::newRow("Gelbooru offset 20000 is the deepest answered") << gel + u"&pid=200"_s << 200 << true;
        QTest::newRow("Gelbooru offset 20100 is too deep") << gel + u"&pid=201"_s << 200 << false;
        QTest::newRow("Gelbooru counts the offset in posts, not pages")
            << gel + u"&limit=7&pid=2858"_s << 200 << false;
        QTest::newRow("Gelbooru by id is answered at any depth") << gel + u"+id:%3C5"_s << 200 << true;
        QTest::newRow("Danbooru page 1000 is the last answered") << u"/posts.json?tags=a&page=1000"_s << 200 << true;
        QTest::newRow("Danbooru page 1001 is gone") << u"/posts.json?tags=a&page=1001&limit=1"_s << 410 << true;
        QTest::newRow("Danbooru by id is answered at any depth") << u"/posts.json?tags=a&page=b5"_s << 200 << true;
    }

    void deepListingsAreRefusedAsOnTheRealBoards()
    {
        QFETCH(QString, pathAndQuery);
        QFETCH(int, status);
        QFETCH(bool, isJson);
        const Fetched f = fetch(m_board->baseUrl() + pathAndQuery);
        QCOMPARE(f.status, status);
        QCOMPARE(f.header("Content-Type").startsWith("application/json"), isJson);
        // The status cannot tell a refusal on Gelbooru, which answers 200 with text; whether the
        // body is JSON does. A client that goes by the status alone would take the refusal for a
        // listing.
        QCOMPARE(json::accept(f.body.toStdString()), isJson);
        // The message must name the last page that is still answered.
        if (status == 410)
            QVERIFY(f.parsed().at("message").get<std::string>().find("1000") != std::string::npos);
        if (!isJson)
            QVERIFY2(f.body.contains("Too deep"), f.body.constData());
    }

    // The 250 posts have ids 1000 to 1249. A bound is exclusive, so b1100 starts at 1099 and b1010
    // leaves the ten ids 1009 to 1000. On Gelbooru the count shrinks with the bound: id:<1200
    // matches 200 posts, and its second page starts at 1199 - 100 = 1099. Oldest first, the same
    // bound starts from the bottom, at 1000.
    void listingsBelowAnIdGoOnWhereTheLastPageEnded_data()
    {
        QTest::addColumn<bool>("newestFirst");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<int>("firstId");
        QTest::addColumn<int>("posts"); // ids go down from firstId (up when not newest first)
        QTest::addColumn<int>("count"); // Gelbooru's count of the whole listing; -1 for Danbooru

        const QString gel = u"/index.php?page=dapi&s=post&q=index&json=1&tags="_s;
        QTest::newRow("newest first, the first page starts at the top")
            << true << u"/posts.json?tags=a"_s << 1249 << 20 << -1;
        QTest::newRow("newest first, numbered pages go down") << true << u"/posts.json?page=2"_s << 1229 << 20 << -1;
        QTest::newRow("Danbooru below an id") << true << u"/posts.json?tags=a&page=b1100"_s << 1099 << 20 << -1;
        QTest::newRow("Danbooru below an id keeps the limit")
            << true << u"/posts.json?tags=a&page=b1100&limit=3"_s << 1099 << 3 << -1;
        QTest::newRow("Danbooru near the bottom") << true << u"/posts.json?page=b1010"_s << 1009 << 10 << -1;
        QTest::newRow("Danbooru below the lowest id") << true << u"/posts.json?page=b1000"_s << 0 << 0 << -1;
        QTest::newRow("Danbooru below an id past the top") << true << u"/posts.json?page=b99999"_s << 1249 << 20 << -1;
        QTest::newRow("Danbooru below an id, oldest first") << false << u"/posts.json?page=b1100"_s << 1000 << 20 << -1;
        QTest::newRow("Gelbooru below an id") << true << gel + u"a%20id:%3C1100"_s << 1099 << 100 << 100;
        QTest::newRow("Gelbooru below an id, second page") << true << gel + u"a+id:%3C1200&pid=1"_s << 1099 << 100 << 200;
        QTest::newRow("Gelbooru below an id, past the end") << true << gel + u"id:%3C1100&pid=1"_s << 0 << 0 << 100;
        QTest::newRow("Gelbooru takes the tighter of two bounds")
            << true << gel + u"id:%3C1200+a+id:%3C1050"_s << 1049 << 50 << 50;
        QTest::newRow("Gelbooru bound that is no number finds nothing") << true << gel + u"id:%3Cx"_s << 0 << 0 << 0;
    }

    void listingsBelowAnIdGoOnWhereTheLastPageEnded()
    {
        QFETCH(bool, newestFirst);
        QFETCH(QString, pathAndQuery);
        QFETCH(int, firstId);
        QFETCH(int, posts);
        QFETCH(int, count);
        TestBoardOptions options;
        options.postCount = 250;
        options.newestFirst = newestFirst;
        m_board->board()->setOptions(options);

        const Fetched f = fetch(m_board->baseUrl() + pathAndQuery);
        QCOMPARE(f.status, 200);
        const json reply = f.parsed();
        // Gelbooru answers with an object and Danbooru with an array, which also tells the rows
        // apart.
        const bool gelbooru = reply.is_object();
        // The default stands in for the "post" key that Gelbooru leaves out when a page is empty.
        const json list = gelbooru ? reply.value("post", json::array()) : reply;
        QCOMPARE(int(list.size()), posts);
        for (int i = 0; i < posts; ++i)
            QCOMPARE(list.at(size_t(i)).at("id").get<int>(), newestFirst ? firstId - i : firstId + i);
        QCOMPARE(gelbooru ? reply.at("@attributes").at("count").get<int>() : -1, count);
    }

    void explicitPostsBelowAnIdKeepTheirOrder()
    {
        // Below 25 only the posts 10 and 5 remain, in the order given and not sorted. The id "20"
        // is a string, not a number, and is left out although 20 would be below the bound.
        m_board->board()->setPosts({{{"id", 30}}, {{"id", "20"}}, {{"id", 10}}, {{"id", 40}}, {{"id", 5}}});
        const json list = fetch(m_board->baseUrl() + u"/posts.json?page=b25"_s).parsed();
        QVERIFY2(list == json::parse(R"([{"id":10},{"id":5}])"), list.dump().c_str());
    }

    // The addresses the program builds meet the limits where the board sets them.
    void theProgramsContinuationMeetsTheBoardsLimits_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("postsPerPage");
        QTest::newRow("Danbooru") << u"danbooru"_s << 2 << 2;
        QTest::newRow("Gelbooru") << u"gelbooru"_s << 0 << 100;
    }

    void theProgramsContinuationMeetsTheBoardsLimits()
    {
        QFETCH(QString, family);
        QFETCH(int, limit);
        QFETCH(int, postsPerPage);
        const Board board = builtInBoard(family, m_board->baseUrl());
        // Taken from the program's own board description, so the test follows when that limit
        // changes.
        const int last = board.lastPage();
        TestBoardOptions options;
        options.newestFirst = true;
        // Enough posts for the pages up to last, then one full page and half a page for the
        // continuation by id. If last is 1000 with two posts a page, that makes 2000 + 3 = 2003
        // posts, with ids 1000 to 3002.
        options.postCount = last * postsPerPage + 3 * postsPerPage / 2;
        options.minSize = options.maxSize = 16;
        m_board->board()->setOptions(options);
        const QString tags = u"a b"_s;

        // Gives the ids of a listing, and none when it was refused: a status such as Danbooru's
        // 410 and Gelbooru's 200 with text come out alike. An empty result therefore means a
        // refusal or the end of the posts, and the caller must know which is possible.
        const auto idsOf = [&](const QUrl &url) {
            const Fetched f = fetch(QString::fromUtf8(url.toEncoded()));
            std::vector<int> ids;
            if (f.status != 200 || !json::accept(f.body.toStdString()))
                return ids;
            const json reply = f.parsed();
            // Either branch of the choice yields a temporary, which the range-based loop keeps
            // alive until it ends.
            for (const json &post : reply.is_object() ? reply.value("post", json::array()) : reply)
                ids.push_back(post.at("id").get<int>());
            return ids;
        };
        const int top = 1000 + options.postCount - 1;
        const std::vector<int> lastPage = idsOf(listingUrl(board, tags, ListingPosition{last}, limit));
        QCOMPARE(int(lastPage.size()), postsPerPage);
        QCOMPARE(lastPage.front(), top - (last - 1) * postsPerPage);
        // Gelbooru still answers the page right after (offset 20000 exactly);
        // the program stops one page early there rather than depend on that.
        QVERIFY(idsOf(listingUrl(board, tags, ListingPosition{last + 2}, limit)).empty());

        // Starts again at page 1, but below the lowest id seen so far. The first id must be
        // exactly one less than that: a smaller one would mean a gap, a larger one a repeat.
        const std::vector<int> next = idsOf(listingUrl(board, tags, ListingPosition{1, lastPage.back()}, limit));
        QCOMPARE(int(next.size()), postsPerPage);
        QCOMPARE(next.front(), lastPage.back() - 1);
        // What remains is the half page, one post for Danbooru and 50 for Gelbooru, and it ends
        // with the oldest id, 1000.
        const std::vector<int> end = idsOf(listingUrl(board, tags, ListingPosition{1, next.back()}, limit));
        QCOMPARE(int(end.size()), postsPerPage / 2);
        QCOMPARE(end.back(), 1000);
    }

    // Both listings pick out the single post 1002, as the third page of one post each. Every entry
    // in matches stands for one more fetch of the same address, so {false, true, true} means that
    // the wrong bytes are served once and the right ones from then on.
    void checksumsDescribeTheServedFiles_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("hashKey");
        QTest::addColumn<QString>("address"); // "large_file_url" or "file_url"
        QTest::addColumn<int>("corruptRequests");
        QTest::addColumn<QList<bool>>("matches"); // one fetch after another

        const QString gel = u"/index.php?page=dapi&s=post&q=index&json=1&limit=1&pid=2"_s;
        const QString dan = u"/posts.json?limit=1&page=3"_s;
        QTest::newRow("Gelbooru md5") << gel << u"png"_s << false << u"file_url"_s << 0 << QList<bool>{true};
        QTest::newRow("Gelbooru hash") << gel << u"jpg"_s << true << u"file_url"_s << 0 << QList<bool>{true};
        QTest::newRow("Danbooru md5") << dan << u"png"_s << false << u"file_url"_s << 0 << QList<bool>{true};
        QTest::newRow("Danbooru zip: the original matches")
            << dan << u"zip"_s << false << u"file_url"_s << 0 << QList<bool>{true};
        QTest::newRow("Danbooru zip: the rendition does not")
            << dan << u"zip"_s << false << u"large_file_url"_s << 0 << QList<bool>{false, false};
        QTest::newRow("a file served wrong once, then right")
            << gel << u"png"_s << false << u"file_url"_s << 1 << QList<bool>{false, true, true};
        QTest::newRow("a file served wrong every time")
            << dan << u"png"_s << false << u"file_url"_s << INT_MAX << QList<bool>{false, false};
    }

    void checksumsDescribeTheServedFiles()
    {
        QFETCH(QString, listing);
        QFETCH(QString, extension);
        QFETCH(bool, hashKey);
        QFETCH(QString, address);
        QFETCH(int, corruptRequests);
        QFETCH(QList<bool>, matches);
        TestBoardOptions options;
        options.postCount = 5;
        options.fileExtension = extension;
        options.gelbooruHashKey = hashKey;
        // Maps a file id to the number of its first requests that get wrong bytes; 0 serves the
        // file right from the start.
        options.corruptFiles = {{1002, corruptRequests}};
        m_board->board()->setOptions(options);

        const json reply = fetch(m_board->baseUrl() + listing).parsed();
        const json post = reply.is_object() ? reply.at("post").at(0) : reply.at(0);
        QCOMPARE(post.at("id").get<int>(), 1002);
        // The checksum stands under "md5" or under "hash", never under both.
        QCOMPARE(post.contains("md5"), !hashKey);
        const QByteArray md5 = QByteArray::fromStdString(post.at(hashKey ? "hash" : "md5").get<std::string>());
        QCOMPARE(md5, TestBoard::fileMd5(1002, m_board->board()->fileSize(1002)));
        const QString url = QString::fromStdString(post.at(address.toStdString()).get<std::string>());
        for (const bool match : matches) {
            const Fetched f = fetch(url);
            QCOMPARE(f.status, 200);
            // The wrong bytes and the rendition are as long as the original, so a client cannot
            // find them out by size; only the checksum differs.
            QCOMPARE(f.body.size(), m_board->board()->fileSize(1002));
            QCOMPARE(QCryptographicHash::hash(f.body, QCryptographicHash::Md5).toHex() == md5, match);
        }
    }

    void aCorruptQueryServesOtherBytesForItsFirstRequests()
    {
        // The fault is asked for in the address itself, so it needs no option and works for an id
        // outside the listing.
        const QString url = m_board->fileUrl(7, u"corrupt=2&size=5000"_s);
        const QByteArray good = TestBoard::fileMd5(7, 5000);
        // Ties fileMd5() to the bytes of fileBody() and to lower-case hex before it serves as the
        // yardstick below.
        QCOMPARE(good, QCryptographicHash::hash(TestBoard::fileBody(7, 5000), QCryptographicHash::Md5).toHex());
        QList<bool> seen;
        for (int i = 0; i < 3; ++i)
            seen << (QCryptographicHash::hash(fetch(url).body, QCryptographicHash::Md5).toHex() == good);
        QCOMPARE(seen, (QList<bool>{false, false, true}));
    }

    void explicitPostsGetTheBaseAddress()
    {
        // "{base}" is replaced wherever it occurs in a string, also deep inside nested values. An
        // address without it, such as "/data/8.png", and the odd id "../x" go out unchanged, so
        // tests can feed the program hostile or relative values.
        m_board->board()->setPosts({
            {{"id", "../x"}, {"file_url", "{base}/files/7.jpg?status=404"}},
            {{"id", 8}, {"file_url", "/data/8.png"}, {"nested", {{"list", {"{base}", 1}}}}},
        });
        const json list = fetch(m_board->baseUrl() + QStringLiteral("/posts.json")).parsed();
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list.at(0).at("id").get<std::string>(), "../x");
        QCOMPARE(QString::fromStdString(list.at(0).at("file_url").get<std::string>()),
                 m_board->baseUrl() + QStringLiteral("/files/7.jpg?status=404"));
        QCOMPARE(list.at(1).at("file_url").get<std::string>(), "/data/8.png");
        QCOMPARE(QString::fromStdString(list.at(1).at("nested").at("list").at(0).get<std::string>()),
                 m_board->baseUrl());
    }

    void files_data()
    {
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("type");
        // The bounds must equal the smallest and largest size in the board's default options,
        // which are the ones in force when these rows run; otherwise the expected length is wrong.
        const qint64 sized = TestBoard::fileSize(1003, 2048, 16384);
        // The LL suffix matters: a value streamed into a row must have the column's exact type,
        // here qint64.
        QTest::newRow("a generated file has its own size and type") << QStringLiteral("/files/1003.png") << 1003LL
                                                                    << sized << QByteArray("image/png");
        QTest::newRow("without an extension the type comes from the query")
            << QStringLiteral("/files/1003?type=jpg") << 1003LL << sized << QByteArray("image/jpeg");
        QTest::newRow("a size past the pattern period streams right")
            << QStringLiteral("/files/5.webm?size=3000001") << 5LL << 3000001LL << QByteArray("video/webm");
        QTest::newRow("an empty file") << QStringLiteral("/files/6.zip?size=0") << 6LL << 0LL
                                       << QByteArray("application/zip");
    }

    void files()
    {
        QFETCH(QString, pathAndQuery);
        QFETCH(qint64, id);
        QFETCH(qint64, size);
        QFETCH(QByteArray, type);
        const Fetched f = fetch(m_board->baseUrl() + pathAndQuery);
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.status, 200);
        QCOMPARE(f.header("Content-Type"), type);
        QCOMPARE(f.contentLength(), size);
        QCOMPARE(f.body.size(), size);
        QVERIFY(f.body == TestBoard::fileBody(id, size));
        // The client may see the last byte before the server's thread has
        // noted that it sent it.
        QTRY_COMPARE(m_board->board()->filesInFlight(), 0);

        // HEAD must announce the same length as GET and send no body.
        const Fetched head = fetch(m_board->baseUrl() + pathAndQuery, {}, "HEAD");
        QCOMPARE(head.status, 200);
        QCOMPARE(head.contentLength(), size);
        QVERIFY(head.body.isEmpty());
    }

    void fileBytesDependOnIdAndOffset()
    {
        QVERIFY(TestBoard::fileBody(1, 4096) != TestBoard::fileBody(2, 4096));
        const QByteArray whole = TestBoard::fileBody(9, 2'500'000);
        // The chunk runs from 1048000 to 1053000 and so crosses the 1 MiB mark at 1048576. A chunk
        // must equal the same stretch of the whole body wherever it starts, since files are
        // streamed piece by piece.
        QCOMPARE(TestBoard::fileChunk(9, 1'048'000, 5000), whole.mid(1'048'000, 5000));
        QVERIFY(whole.left(4096) != whole.mid(4096, 4096));
    }

    void faults()
    {
        // The first two requests for this address fail with 503 and the third gets the file.
        const QString flaky = m_board->fileUrl(1001, QStringLiteral("flaky=2&retryafter=3"));
        Fetched f = fetch(flaky);
        QCOMPARE(f.status, 503);
        QCOMPARE(f.header("Retry-After"), QByteArray("3"));
        QCOMPARE(fetch(flaky).status, 503);
        f = fetch(flaky);
        QCOMPARE(f.status, 200);
        QVERIFY(f.body == TestBoard::fileBody(1001, m_board->board()->fileSize(1001)));
        // File 1001 has been asked for three times by now, yet the first request here still fails:
        // failures are counted for this address on its own, query included.
        QCOMPARE(fetch(m_board->fileUrl(1001, QStringLiteral("flaky=1&status429=1"))).status, 429);

        QCOMPARE(fetch(m_board->fileUrl(1001, QStringLiteral("status=404"))).status, 404);

        // The board announces 400000 bytes and closes the connection before it has sent them all.
        f = fetch(m_board->fileUrl(1002, QStringLiteral("cut=1&size=400000")));
        QCOMPARE(f.contentLength(), 400000);
        // Qt's client may not flag this as an error; only the byte count
        // against the announced length shows the cut.
        QVERIFY(f.body.size() < 400000);

        f = fetch(m_board->fileUrl(1002, QStringLiteral("size=10&redirect=1&cut=0")));
        QCOMPARE(f.status, 302);
        // The target is the same address without the redirect parameter, the others kept in order.
        // Following it therefore reaches the file and does not loop.
        QCOMPARE(f.header("Location"), m_board->fileUrl(1002, QStringLiteral("size=10&cut=0")).toLatin1());
        f = fetch(m_board->fileUrl(1002, QStringLiteral("redirectscheme=ftp")));
        QCOMPARE(f.status, 302);
        QCOMPARE(f.header("Location"), m_board->fileUrl(1002).replace(QStringLiteral("http:"), QStringLiteral("ftp:")).toLatin1());

        // One listing fails with 500, and the next is answered normally again.
        m_board->board()->failNextListings(1, 500);
        QCOMPARE(fetch(gelbooruUrl(QString())).status, 500);
        QCOMPARE(fetch(gelbooruUrl(QString())).status, 200);
        QTRY_COMPARE(m_board->board()->filesInFlight(), 0);
    }

    void stalledFileStaysInFlightUntilTheClientLeaves()
    {
        // Sent directly, since fetch() would block for its full 20 seconds on a reply that never
        // finishes. The board stops after part of the body and keeps the connection open.
        QNetworkReply *reply = m_nam->get(QNetworkRequest(QUrl(m_board->fileUrl(1, QStringLiteral("stall=1&size=100000")))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() >= 50000, 10000);
        QCOMPARE(m_board->board()->filesInFlight(), 1);
        QCOMPARE(m_board->board()->maxFilesInFlight(), 1);
        QVERIFY(!reply->isFinished());
        reply->abort();
        delete reply;
        // The server learns that the client has gone through an event on its own thread, so the
        // count drops a little later and has to be polled.
        QTRY_COMPARE_WITH_TIMEOUT(m_board->board()->filesInFlight(), 0, 10000);
        // The maximum is a high-water mark and does not fall with the current count.
        QCOMPARE(m_board->board()->maxFilesInFlight(), 1);
    }

    // Requests arrive in arbitrary pieces, and HTTP/1.0 without keep-alive
    // ends with the connection.
    void requestsInPieces()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_board->board()->port());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray request = "GET /files/4?size=6 HTTP/1.0\r\nHost: x\r\n\r\n";
        // The 41 bytes go out in six pieces, the first being "GET /fi", so neither the request
        // line nor the header arrives whole.
        for (qsizetype at = 0; at < request.size(); at += 7) {
            socket.write(request.mid(at, 7));
            QVERIFY(socket.waitForBytesWritten(5000));
            // Without the pause the system may join several small writes, and the server would see
            // larger pieces than intended.
            QTest::qWait(2);
        }
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        // The end of the response is the server closing the connection. The clock bounds the wait
        // in case it never does.
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
            if (socket.waitForReadyRead(200))
                received += socket.readAll();
        }
        // Bytes that came together with the close may still be buffered after the loop has ended.
        received += socket.readAll();
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(received.contains("Connection: close\r\n"));
        QVERIFY(received.endsWith("\r\n\r\n" + TestBoard::fileBody(4, 6)));
    }

    void latencyAndRateCapSlowResponsesDown()
    {
        m_board->board()->setLatencyMs(150);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetch(m_board->baseUrl() + QStringLiteral("/posts.json")).status, 200);
        // Ten milliseconds of slack, as a timer may fire slightly early.
        QVERIFY(clock.elapsed() >= 140);

        // Switched off again, so that the second measurement shows the rate cap alone: 200000
        // bytes at 400000 a second take half a second.
        m_board->board()->setLatencyMs(0);
        m_board->board()->setRateBytesPerSecond(400'000);
        clock.restart();
        const Fetched f = fetch(m_board->fileUrl(2, QStringLiteral("size=200000")));
        QCOMPARE(f.body.size(), 200000);
        QVERIFY2(clock.elapsed() >= 400, "200 kB at 400 kB/s cannot take under half a second, less a chunk");
    }
};

// Runs without a GUI application, so no display is needed. The .moc file has to be included after
// it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestTestBoard)
#include "tst_testboard.moc"
