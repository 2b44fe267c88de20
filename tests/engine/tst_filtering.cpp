/*
 * Runs whole batches of a DownloadEngine against a test board and checks how posts refused by a
 * screen affect counts, requests, file names and paging. Tests describe the board's posts as
 * Listed rows, which danbooruPosts turns into JSON, then build a BatchOrder with orderFor and
 * attach a screen made by blacklist. After runBatch they compare three views of the same run: its
 * summary, the requests the board recorded and the files in the folder. Where a test runs a second
 * batch on the same board, it resets the recorded requests first or looks at the new summary
 * alone.
 */
#include "batchtesting.h"
#include "engine/downloadengine.h"
#include "search/postfilter.h"
#include "search/tagrewriting.h"
#include "search/taglimit.h"
#include "testboards.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::RecordedRequest;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::BatchRun;
using kestrelpix::testing::runBatch;
using kestrelpix::testing::listingRequests;

// Posts a batch leaves out: counted, never fetched, never written, and
// paging that neither ends nor runs on because of them.
namespace {

// An aggregate, so a row may leave the rating out and gets "g"; rows that must differ in rating
// name it.
struct Listed {
    qint64 id;
    const char *tags;
    const char *rating = "g";
};

std::vector<nlohmann::json> danbooruPosts(const std::vector<Listed> &posts)
{
    std::vector<nlohmann::json> records;
    for (const Listed &post : posts) {
        // The id is also the file's name in the address, which lets filesAsked tell from a request
        // path which post was fetched.
        records.push_back({{"id", post.id},
                           {"file_url", "{base}/files/" + std::to_string(post.id) + ".png"},
                           {"tag_string", post.tags},
                           {"rating", post.rating},
                           {"file_ext", "png"}});
    }
    return records;
}

DownloadSettings fastSettings()
{
    return testing::fastSettings(6, 5);
}

QStringList filesAsked(const TestBoardThread &board)
{
    // Sorted, because downloads may reach the board in another order than the listing's. Repeats
    // stay in, so a file asked for twice shows up as two entries.
    QStringList paths;
    for (const RecordedRequest &request : board->requests()) {
        // The 7 characters cut off are "/files/", so "/files/2.png" becomes "2.png". Listing
        // requests have other paths and drop out here.
        if (request.path.startsWith(u"/files/"))
            paths << request.path.mid(7);
    }
    paths.sort();
    return paths;
}

// Builds a screen from two texts: posts matching a line of the rules are left out, and so are
// posts that fail the required rule. Either text may be empty, as the tests use one at a time.
std::shared_ptr<const PostScreen> blacklist(const QString &rules, const QString &required = {})
{
    auto filter = std::make_shared<BatchFilter>();
    filter->blacklist = PostFilter::parse(rules).filter;
    filter->required = FilterRule::parse(required).rule;
    return filter;
}

} // namespace

class FilteringTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    BatchOrder orderFor(const TestBoardThread &board, const QString &tags, int pages, int perPage) const
    {
        BatchOrder order;
        order.board = testing::builtInBoard(QStringLiteral("danbooru"), board.baseUrl());
        order.encodedTags = QString::fromStdString(encodeTags(tags));
        order.pageCount = pages;
        order.postsPerPage = perPage;
        // The running test's name is part of the path, so tests share m_dir without finding each
        // other's files.
        order.folder = buildFolderPath(m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())),
                                       order.encodedTags);
        return order;
    }

private slots:
    void blacklistedPostsAreCountedAndNeverFetched();
    void aPageOfOnlyFilteredPostsNeitherEndsNorProlongsAnUpdate();
    void aSearchPastTheTagLimitGetsExactlyThePostsMatchingAllItsTags();
};

// Covers three kinds of rule in one run: several tags that must all be present, a wildcard and a
// rating. Post 2 has "comic" but not "english", so it is the one that gets through.
void FilteringTest::blacklistedPostsAreCountedAndNeverFetched()
{
    TestBoardOptions options;
    options.posts = danbooruPosts({{1, "kestrel comic english"},
                                   {2, "kestrel comic"},
                                   {3, "kestrel hatsune_miku_(cosplay)"},
                                   {4, "kestrel", "e"},
                                   {5, "kestrel comic english"}});
    TestBoardThread board(options);
    DownloadEngine engine(fastSettings());
    BatchOrder order = orderFor(board, u"kestrel"_s, 1, 20);
    // One rule a line. The first takes posts 1 and 5, the second post 3 and the third post 4.
    order.screen = blacklist(u"comic english\n*_(cosplay)\nrating:e"_s);

    const BatchRun run = runBatch(engine, order);
    QVERIFY(run.summary.ok());
    // Filtered posts still count as known: 5 known = 4 filtered + 1 saved.
    QCOMPARE(run.summary.known, 5);
    QCOMPARE(run.summary.filtered, 4);
    QCOMPARE(run.summary.saved, 1);
    QCOMPARE(run.summary.failed, 0);
    QCOMPARE(run.filteredByPage(), QList<int>{4});
    // Each entry names the post and the rule that took it, in listing order and in the rule's own
    // wording.
    QCOMPARE(run.filtered, (QStringList{u"1: blacklisted: “comic english”"_s, u"3: blacklisted: “*_(cosplay)”"_s,
                                        u"4: blacklisted: “rating:e”"_s, u"5: blacklisted: “comic english”"_s}));
    QCOMPARE(filesAsked(board), QStringList{u"2.png"_s});
    // The index is 1, not 0: the filtered post 1 keeps its place in the numbering, so changing the
    // blacklist does not renumber other files.
    QCOMPARE(folderEntries(order.folder), QStringList{u" 1 2.png"_s});
}

// With newOnly a batch stops at a page that reaches posts already saved. A filtered post has no
// file, yet it must count neither as a new post, which would keep paging going, nor as one already
// there, which would end it early.
void FilteringTest::aPageOfOnlyFilteredPostsNeitherEndsNorProlongsAnUpdate()
{
    // Newest first, two a page: new posts, a page of filtered ones, then the
    // posts an earlier run saved.
    TestBoardOptions options;
    options.posts = danbooruPosts({{10, "kestrel"},
                                   {9, "kestrel"},
                                   {8, "kestrel comic"},
                                   {7, "kestrel comic"},
                                   {6, "kestrel"},
                                   {5, "kestrel"},
                                   {4, "kestrel"},
                                   {3, "kestrel"}});
    TestBoardThread board(options);
    DownloadEngine engine(fastSettings());
    BatchOrder order = orderFor(board, u"kestrel"_s, 4, 2);
    order.screen = blacklist(u"comic"_s);
    order.newOnly = true;
    QVERIFY(QDir().mkpath(order.folder));
    // The posts of the third and fourth pages, so page 3 is where the update should stop although
    // the order allows 4.
    for (const char *name : {" 0 6.png", " 1 5.png", " 0 4.png", " 1 3.png"}) {
        QFile file(order.folder + QString::fromLatin1(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    BatchRun run = runBatch(engine, order);
    QVERIFY(run.summary.ok());
    QCOMPARE(run.summary.saved, 2);
    QCOMPARE(run.summary.filtered, 2);
    QCOMPARE(run.summary.alreadyThere, 2);
    QCOMPARE(listingRequests(board), 3); // the page past the filtered one, and no further

    // The next update starts on the filtered page and stops at the one after,
    // whose posts there are followed by a filtered one only.
    options.posts = danbooruPosts({{8, "kestrel comic"}, {7, "kestrel comic"}, {6, "kestrel"}, {11, "kestrel comic"},
                                   {4, "kestrel"}, {3, "kestrel"}});
    // The folder stays as the first run left it; only the listing changes. Without the reset the
    // three listings of the first run would be counted again below.
    board->setOptions(options);
    board->resetStats();
    run = runBatch(engine, order);
    QVERIFY(run.summary.ok());
    QCOMPARE(run.summary.saved, 0);
    // Posts 8 and 7 on the first page and 11 on the second. Post 11 has no file, but being
    // filtered it does not count as missing after post 6.
    QCOMPARE(run.summary.filtered, 3);
    QCOMPARE(listingRequests(board), 2);
    QCOMPARE(filesAsked(board), QStringList());
}

// A search with more tags than the board accepts is split: some tags are sent, the rest are
// checked on the posts that come back. The result must be the same as if the board had taken them
// all.
void FilteringTest::aSearchPastTheTagLimitGetsExactlyThePostsMatchingAllItsTags()
{
    TestBoardOptions options;
    // The board has to apply the sent tags itself here, otherwise it would list the heron post
    // whatever was asked.
    options.searchPosts = true;
    options.danbooruTagLimit = 2;
    options.posts = danbooruPosts({{1, "kestrel comic"},
                                   {2, "kestrel"},
                                   {3, "kestrel", "e"},
                                   {4, "kestrel english"},
                                   {5, "heron"},
                                   {6, "kestrel comic", "q"}});
    TestBoardThread board(options);
    DownloadEngine engine(fastSettings());

    // Two of the three tags go to the board; the rest ends up in split.required and becomes the
    // screen's required rule.
    const TagSplit split = TagLimit::split(u"kestrel rating:general -comic"_s, 2);
    BatchOrder order = orderFor(board, split.sent.join(u' '), 1, 20);
    order.screen = blacklist({}, split.required.text);
    const BatchRun run = runBatch(engine, order);
    QVERIFY(run.summary.ok());
    // Holds whichever two tags are sent. For "kestrel rating:general" the board lists 1, 2 and 4
    // and post 1 is dropped; for "kestrel -comic" it lists 2, 3 and 4 and post 3 is dropped.
    QCOMPARE(run.summary.filtered, 1);
    QCOMPARE(filesAsked(board), (QStringList{u"2.png"_s, u"4.png"_s}));

    // The whole search is refused by the board, as Danbooru does.
    BatchOrder whole = orderFor(board, u"kestrel rating:general -comic"_s, 1, 20);
    const BatchRun refused = runBatch(engine, whole);
    QCOMPARE(refused.summary.pagesFailed, 1);
}

QTEST_GUILESS_MAIN(FilteringTest)
#include "tst_filtering.moc"
