/*
 * Runs batches against a test board with folders prepared in advance, and checks what is fetched,
 * repaired or left alone and after which listing paging stops. Most tests follow one path: set up
 * the board's options, build a BatchOrder with orderFor, put files in the order's folder, run the
 * batch, then compare the summary with the board's recorded requests and the bytes on disk.
 * Generated posts are numbered from 1000, and a saved file is named by a space, the index, a space
 * and the id. Recorded requests add up on a board, so they are reset before each later run whose
 * requests are counted.
 */
#include "batchtesting.h"
#include "engine/downloadengine.h"
#include "search/tagrewriting.h"
#include "testboards.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace kestrelpix;
using kestrelpix::testing::Danbooru;
using kestrelpix::testing::Gelbooru;
using kestrelpix::testing::Service;
using kestrelpix::testing::RecordedRequest;
using kestrelpix::testing::TestBoard;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;
using kestrelpix::testing::BatchRun;
using kestrelpix::testing::fastSettings;
using kestrelpix::testing::fileRequests;
using kestrelpix::testing::isListing;
using kestrelpix::testing::listingRequests;
using kestrelpix::testing::runBatch;

// How a batch deals with what its folder already holds, and how far it pages.
namespace {

// Replaces whatever the file held, so a shorter text leaves no old tail. The folder must exist
// already. Empty bytes succeed too, as 0 bytes written equals a size of 0.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An empty finished file for every post id from first to last.
bool fillFolder(const QString &folder, qint64 first, qint64 last)
{
    // Both ends are included. The files all carry index 0, which does no harm because a post is
    // recognised by its id and not by its index.
    if (!QDir().mkpath(folder))
        return false;
    for (qint64 id = first; id <= last; ++id) {
        if (!writeFile(folder + QStringLiteral(" 0 %1.png").arg(id), {}))
            return false;
    }
    return true;
}

// The bytes the board serves for a post when it is not told to corrupt them; tests compare saved
// files with these.
QByteArray generatedBody(const TestBoardThread &board, qint64 id)
{
    return TestBoard::fileBody(id, board->fileSize(id));
}

} // namespace

class TestFolderUpdates : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    BatchOrder orderFor(const TestBoardThread &board, Service service, const QString &tags, int pages,
                        const QString &limit = {}) const
    {
        BatchOrder order;
        order.board = testing::builtInBoard(service, board.baseUrl());
        order.encodedTags = QString::fromStdString(encodeTags(tags));
        order.pageCount = pages;
        // An empty limit gives 0, since toInt returns 0 for text that is not a number.
        order.postsPerPage = limit.toInt();
        // A folder of its own for every test and row.
        const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'/'
                                            + QString::fromLatin1(QTest::currentDataTag()));
        // In a test without rows the data tag is null, which fromLatin1 turns into an empty
        // string, so the test's name alone keeps the folder apart.
        order.folder = buildFolderPath(base, order.encodedTags);
        return order;
    }

private slots:
    // The board lists a single post, 1000, so each row's alreadyThere is 0 or 1 and the expected
    // saves and requests follow from it.
    void aPostIsFetchedUnlessItsFileIsThere_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("skipExisting");
        QTest::addColumn<int>("alreadyThere");

        QTest::newRow("its file under another index is there") << QStringList{u" 7 1000.png"_qs} << QStringList()
                                                               << true << 1;
        QTest::newRow("its file under another extension is there") << QStringList{u" 0 1000.jpg"_qs} << QStringList()
                                                                   << true << 1;
        QTest::newRow("a partial temporary file is not a finished file")
            << QStringList{u" 0 1000.png.0123abcd.part"_qs} << QStringList() << true << 0;
        QTest::newRow("a folder with the file's name is not a file")
            << QStringList() << QStringList{u" 3 1000.png"_qs} << true << 0;
        // Each of these names holds the digits in another way: 10000 starts with 1000, 100 is its
        // beginning and 21000 ends with it.
        QTest::newRow("posts whose ids share its digits are other posts")
            << QStringList{u" 0 10000.png"_qs, u" 0 100.png"_qs, u" 0 21000.png"_qs} << QStringList() << true << 0;
        QTest::newRow("a name without the index is not one of ours") << QStringList{u"1000.png"_qs} << QStringList()
                                                                     << true << 0;
        // The only row with skipping off: the file is there under the very name the batch will
        // use, and must be overwritten.
        QTest::newRow("without skipping its file is fetched again") << QStringList{u" 0 1000.png"_qs}
                                                                    << QStringList() << false << 0;
    }

    void aPostIsFetchedUnlessItsFileIsThere()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(bool, skipExisting);
        QFETCH(int, alreadyThere);

        TestBoardOptions options;
        options.postCount = 1;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("one"), 1);
        batch.skipExisting = skipExisting;
        QVERIFY(QDir().mkpath(batch.folder));
        // The text is unlike the board's bytes, so the comparison below shows whether the file was
        // really fetched again.
        for (const QString &name : std::as_const(files))
            QVERIFY(writeFile(batch.folder + name, "there before"));
        for (const QString &name : std::as_const(folders))
            QVERIFY(QDir().mkpath(batch.folder + name));

        const BatchRun run = runBatch(engine, batch);
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.known, 1);
        QCOMPARE(run.summary.alreadyThere, alreadyThere);
        QCOMPARE(run.summary.saved, 1 - alreadyThere);
        QCOMPARE(fileRequests(board), 1 - alreadyThere);
        const QString saved = batch.folder + QStringLiteral(" 0 1000.png");
        // When the post was there under another name, the batch must not add a second file under
        // the name it would have chosen itself.
        if (alreadyThere == 0)
            QCOMPARE(readFile(saved), generatedBody(board, 1000));
        else if (!files.contains(u" 0 1000.png"_qs))
            QVERIFY(!QFileInfo::exists(saved));
    }

    // Rows differ in what the board lists as a checksum and in how many of the first requests for
    // the file return wrong bytes.
    void anOriginalIsHeldToTheBoardsChecksum_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("extension");   // of the generated posts
        QTest::addColumn<bool>("hashKey");        // Gelbooru "hash" instead of "md5"
        QTest::addColumn<QString>("ownPost");     // a file address listed without a checksum instead
        QTest::addColumn<int>("wrongResponses");  // of the file's first requests
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("saved");

        QTest::newRow("an original that matches is saved") << int(Gelbooru) << u"png"_qs << false << QString() << 0
                                                           << 1 << true;
        // One wrong answer and one right one make 2 requests.
        QTest::newRow("an original that arrives wrong once is fetched again")
            << int(Danbooru) << u"png"_qs << false << QString() << 1 << 2 << true;
        // INT_MAX keeps every answer wrong, so the count of 4 is the number of requests after
        // which the engine gives the file up.
        QTest::newRow("an original that never matches fails and takes no name")
            << int(Gelbooru) << u"png"_qs << false << QString() << INT_MAX << 4 << false;
        QTest::newRow("a checksum named hash is checked as well")
            << int(Gelbooru) << u"png"_qs << true << QString() << INT_MAX << 4 << false;
        // With no checksum listed there is nothing to compare, so even corrupted bytes are
        // accepted on the first request.
        QTest::newRow("a post listed without a checksum is saved as it arrives")
            << int(Gelbooru) << u"png"_qs << false << u"{base}/files/1000.png?corrupt=9"_qs << 0 << 1 << true;
        // For a zip post the saved file is another rendition than the original, and checking it
        // against the original's checksum would always fail.
        QTest::newRow("a rendition is not held to the original's checksum")
            << int(Danbooru) << u"zip"_qs << false << QString() << 0 << 1 << true;
    }

    void anOriginalIsHeldToTheBoardsChecksum()
    {
        QFETCH(int, service);
        QFETCH(QString, extension);
        QFETCH(bool, hashKey);
        QFETCH(QString, ownPost);
        QFETCH(int, wrongResponses);
        QFETCH(int, requests);
        QFETCH(bool, saved);

        TestBoardOptions options;
        options.postCount = 1;
        options.fileExtension = extension;
        options.gelbooruHashKey = hashKey;
        if (wrongResponses > 0)
            options.corruptFiles[1000] = wrongResponses;
        // Replaces the generated listing by one record with just an id and an address, so neither
        // "md5" nor "hash" is present.
        if (!ownPost.isEmpty())
            options.posts = std::vector<nlohmann::json>{{{"id", 1000}, {"file_url", ownPost.toStdString()}}};
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Service(service), QStringLiteral("sum"), 1);

        const BatchRun run = runBatch(engine, batch);
        QCOMPARE(fileRequests(board), requests);
        QCOMPARE(run.summary.saved, saved ? 1 : 0);
        // A failed file must leave nothing behind, neither under its final name nor as a partial
        // file.
        if (!saved) {
            QCOMPARE(run.postsFailed.size(), 1);
            QCOMPARE(run.postsFailed.first().failure.kind, FailureKind::ChecksumMismatch);
            QCOMPARE(folderEntries(batch.folder), QStringList());
            return;
        }
        // The name itself is not compared, because a rendition may have another extension than the
        // post's.
        const QStringList entries = folderEntries(batch.folder);
        QCOMPARE(entries.size(), 1);
        // The rendition and the unchecked post are other bytes than the listed checksum's.
        const bool original = ownPost.isEmpty() && extension != u"zip";
        // Works in both directions: an original must equal the generated body, and the other two
        // cases must differ from it, which proves they really were the special bytes.
        QCOMPARE(readFile(batch.folder + entries.first()) == generatedBody(board, 1000), original);
    }

    // Damages two files of a finished batch in different ways and runs it three more times:
    // without verify, with verify, and with verify once more.
    void verifyingReplacesTheFilesThatDoNotMatchWhereTheyAre()
    {
        TestBoardOptions options;
        options.postCount = 5;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("check"), 1);
        // The first run fills the folder with the files of posts 1000 to 1004, which the rest of
        // the test alters.
        QVERIFY(runBatch(engine, batch).summary.ok());

        // One file changed in place, one moved to another index and cut short.
        const QString changed = batch.folder + QStringLiteral(" 1 1001.png");
        QByteArray wrong = readFile(changed);
        // XOR with a value other than 0 is sure to change the byte while the size stays the same,
        // so only the content can give this file away.
        wrong[10] = char(wrong[10] ^ 0x55);
        QVERIFY(writeFile(changed, wrong));
        const QString moved = batch.folder + QStringLiteral(" 8 1003.png");
        // Index 8 is not where the listing puts post 1003, so a repair that built the name anew
        // would write index 3 and leave two files.
        QVERIFY(QFile::rename(batch.folder + QStringLiteral(" 3 1003.png"), moved));
        QVERIFY(writeFile(moved, generatedBody(board, 1003).first(100)));
        // Taken after the damage, so the moved name is part of what must be kept.
        const QStringList entries = folderEntries(batch.folder);

        board->resetStats();
        const BatchRun plain = runBatch(engine, batch);
        QVERIFY(plain.summary.ok());
        // Without verify a file counts by its name alone: the two damaged ones pass as there and
        // nothing is requested.
        QCOMPARE(plain.summary.alreadyThere, 5);
        QCOMPARE(fileRequests(board), 0);

        batch.verify = true;
        board->resetStats();
        const BatchRun verified = runBatch(engine, batch);
        QVERIFY(verified.summary.ok());
        // Repaired files have a count of their own and are not counted as saved: 2 repaired + 3
        // already there = 5 posts.
        QCOMPARE(verified.summary.repaired, 2);
        QCOMPARE(verified.summary.alreadyThere, 3);
        QCOMPARE(verified.summary.saved, 0);
        QCOMPARE(fileRequests(board), 2);
        QCOMPARE(readFile(changed), generatedBody(board, 1001));
        QCOMPARE(readFile(moved), generatedBody(board, 1003));
        // Same names as before, with post 1003 still at index 8 and no temporary file left over.
        QCOMPARE(folderEntries(batch.folder), entries);

        // Verify is still on. Finding nothing to repair shows that the replaced files now match
        // their checksums.
        board->resetStats();
        const BatchRun again = runBatch(engine, batch);
        QCOMPARE(again.summary.repaired, 0);
        QCOMPARE(again.summary.alreadyThere, 5);
        QCOMPARE(fileRequests(board), 0);
    }

    // The old file may go only once a matching replacement has arrived. Here none ever does, so
    // the file must keep its bytes although it is known to be wrong.
    void aFileThatCannotBeRepairedStaysAsItWas()
    {
        TestBoardOptions options;
        options.postCount = 1;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("stuck"), 1);
        batch.verify = true;
        QVERIFY(QDir().mkpath(batch.folder));
        const QString path = batch.folder + QStringLiteral(" 0 1000.png");
        QVERIFY(writeFile(path, "not the board's file"));
        // Copies the running board's options and changes one entry, so the other settings stay as
        // they are.
        board->setOptions([&] {
            TestBoardOptions corrupt = board->options();
            corrupt.corruptFiles[1000] = INT_MAX;
            return corrupt;
        }());

        const BatchRun run = runBatch(engine, batch);
        QCOMPARE(run.summary.failed, 1);
        QCOMPARE(run.summary.repaired, 0);
        QCOMPARE(run.postsFailed.first().failure.kind, FailureKind::ChecksumMismatch);
        QCOMPARE(readFile(path), QByteArray("not the board's file"));
        // The failed attempts must not leave temporary files beside it either.
        QCOMPARE(folderEntries(batch.folder), QStringList{u" 0 1000.png"_qs});
    }

    // The batch may stop after a page on which posts already there follow the new ones. It has to
    // go on if the page holds nothing that is there, or if a post is missing below one that is
    // there.
    void newOnlyStopsAtThePageThatReachesThePostsThere_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QList<int>>("missing"); // ids without a file; the others have one
        QTest::addColumn<bool>("newOnly");
        QTest::addColumn<int>("listings");
        QTest::addColumn<int>("files");

        // Ten posts a Danbooru page, ids from 1000 up, listed newest first.
        const QList<int> fiveNew{1020, 1021, 1022, 1023, 1024};
        // The ids run from 1000 to 1024, so the first page holds 1024 to 1015: five new posts,
        // then five known ones, and paging ends.
        QTest::newRow("five new posts above the known ones cost one Danbooru listing")
            << int(Danbooru) << 25 << 3 << fiveNew << true << 1 << 5;
        QTest::newRow("five new posts above the known ones cost one Gelbooru listing")
            << int(Gelbooru) << 25 << 3 << fiveNew << true << 1 << 5;
        // The first page, 1029 to 1020, is all new and gives no sign of known posts. The second,
        // 1019 to 1010, is all there and ends the run.
        QTest::newRow("a page with nothing there goes on to the next")
            << int(Danbooru) << 30 << 3 << QList<int>{1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029}
            << true << 2 << 10;
        // On the first page 1025 is missing below 1026 to 1029, a sign of a gap, so the next page
        // is read. That one is complete and ends the run, which is why 1005 on the third page is
        // not fetched.
        QTest::newRow("a post missing below known ones on the page goes on to the next")
            << int(Danbooru) << 30 << 3 << QList<int>{1025, 1005} << true << 2 << 1;
        // The same folder as in the first row, but all three pages of 10, 10 and 5 posts are
        // listed.
        QTest::newRow("without new-only every page is read") << int(Danbooru) << 25 << 3 << fiveNew << false << 3
                                                             << 5;
        // An empty list here means that no post has a file. The pages hold 10, 10, 5 and 0 posts;
        // the short third page does not end paging, the empty fourth one does, before the limit of
        // 5.
        QTest::newRow("with nothing there every page is read up to the empty one")
            << int(Danbooru) << 25 << 5 << QList<int>() << true << 4 << 25;
    }

    void newOnlyStopsAtThePageThatReachesThePostsThere()
    {
        QFETCH(int, service);
        QFETCH(int, posts);
        QFETCH(int, pages);
        QFETCH(QList<int>, missing);
        QFETCH(bool, newOnly);
        QFETCH(int, listings);
        QFETCH(int, files);

        TestBoardOptions options;
        options.postCount = posts;
        options.newestFirst = true;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Service(service), QStringLiteral("update"), pages, u"10"_qs);
        batch.newOnly = newOnly;
        QVERIFY(QDir().mkpath(batch.folder));
        // For an empty list no files are written at all, although read literally it would mean
        // that each post has one.
        if (!missing.isEmpty() || posts == 0) {
            for (int id = 1000; id < 1000 + posts; ++id) {
                if (!missing.contains(id))
                    QVERIFY(writeFile(batch.folder + QStringLiteral(" 0 %1.png").arg(id), {}));
            }
        }

        const BatchRun run = runBatch(engine, batch);
        QVERIFY(run.summary.ok());
        // Listings show where paging stopped, file requests show that nothing already there was
        // fetched again.
        QCOMPARE(listingRequests(board), listings);
        QCOMPARE(fileRequests(board), files);
        QCOMPARE(run.summary.saved, files);
    }

    // A board that refuses high page numbers can still be read further by asking for posts below
    // the lowest id seen so far.
    void pagesPastTheLastNumberedOneGoOnBelowTheLowestId_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<bool>("limitKnown"); // the board's settings name its last page
        QTest::addColumn<int>("highestPage"); // the deepest numbered page asked for
        QTest::addColumn<QStringList>("belowId");

        // 23 posts, five a page, newest first: the three numbered pages end at
        // id 1008, and two pages by id bring the rest.
        const QStringList danbooru{u"b1008"_qs, u"b1003"_qs, u"b1000"_qs};
        // The bounds follow from the pages: 1022 to 1008 by number, then 1007 to 1003, then 1002
        // to 1000. The last request, below 1000, comes back empty and ends the batch.
        const QStringList gelbooru{u"deep id:<1008"_qs, u"deep id:<1003"_qs, u"deep id:<1000"_qs};
        QTest::newRow("Danbooru switches at its known last page without a refused request")
            << int(Danbooru) << true << 3 << danbooru;
        QTest::newRow("Gelbooru switches at its known last page without a refused request")
            << int(Gelbooru) << true << 3 << gelbooru;
        // Highest page 4, because the limit is learned only by asking for page 4 and being
        // refused. The bounds are the same as when it was known.
        QTest::newRow("a Danbooru board refusing earlier than known is paged by id from the refusal")
            << int(Danbooru) << false << 4 << danbooru;
        QTest::newRow("a Gelbooru board refusing earlier than known is paged by id from the refusal")
            << int(Gelbooru) << false << 4 << gelbooru;
    }

    void pagesPastTheLastNumberedOneGoOnBelowTheLowestId()
    {
        QFETCH(int, service);
        QFETCH(bool, limitKnown);
        QFETCH(int, highestPage);
        QFETCH(QStringList, belowId);

        TestBoardOptions options;
        options.postCount = 23;
        options.newestFirst = true;
        // What the board enforces. Whether the batch knows of it is set separately below.
        options.lastNumberedPage = 3;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings(1));
        BatchOrder batch = orderFor(board, Service(service), QStringLiteral("deep"), 10, u"5"_qs);
        if (limitKnown)
            batch.board.lastNumberedPage = 3;
        // Some of the numbered pages' posts are there already.
        QVERIFY(fillFolder(batch.folder, 1015, 1022));

        const BatchRun run = runBatch(engine, batch);
        // The check for an empty list is needed because first() may not be called on one.
        QVERIFY2(run.summary.ok(), run.pagesFailed.isEmpty() ? "" : qPrintable(describeFailure(run.pagesFailed.first())));
        QCOMPARE(run.summary.known, 23);
        // Ids 1015 to 1022 are the 8 already there, and 1000 to 1014 the 15 saved. The refused
        // page in the unknown-limit rows does not count as a failure.
        QCOMPARE(run.summary.alreadyThere, 8);
        QCOMPARE(run.summary.saved, 15);
        QStringList bounds;
        int deepest = 0;
        for (const RecordedRequest &request : board->requests()) {
            if (!isListing(request))
                continue;
            // Sorts each listing into one of two kinds: paged by id, with "b" and the id as
            // Danbooru's page or an "id:<" tag for Gelbooru, or paged by number.
            const QString page = request.queryValue(service == Danbooru ? u"page"_qs : u"pid"_qs);
            const QString tags = request.queryValue(u"tags"_qs);
            if (page.startsWith(u'b'))
                bounds << page;
            else if (tags.contains(u"id:<"_qs))
                bounds << tags;
            else
                deepest = std::max(deepest, page.toInt() + (service == Gelbooru ? 1 : 0));
        }
        QCOMPARE(deepest, highestPage);
        // Compares the order as well: each bound must come from the page before it.
        QCOMPARE(bounds, belowId);
        const QStringList entries = folderEntries(batch.folder);
        QCOMPARE(entries.size(), 23);
        for (const QString &name : entries) {
            // Takes the id out of the name: " 0 1015.png" split at spaces gives an empty part, "0"
            // and "1015.png", and the part before the dot is 1015.
            const qint64 id = name.section(u' ', 2).section(u'.', 0, 0).toLongLong();
            // From 1015 up the files are the empty ones made by fillFolder, so only the lower ids
            // have fetched bytes to compare.
            if (id < 1015)
                QCOMPARE(readFile(batch.folder + name), generatedBody(board, id));
        }
    }

    // Sorted by score, the posts seen so far are not those with the highest ids. Going on below
    // the lowest id would skip some, so the batch has to stop at the limit and report it.
    void aSearchInItsOwnOrderStopsAtTheLimitAndSaysWhy()
    {
        TestBoardOptions options;
        options.postCount = 20;
        options.newestFirst = true;
        options.lastNumberedPage = 3;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings(1));
        const BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("order:score"), 10, u"5"_qs);

        const BatchRun run = runBatch(engine, batch);
        QCOMPARE(run.summary.pagesDone, 3);
        QCOMPARE(run.summary.pagesFailed, 1);
        QCOMPARE(run.pagesFailed.size(), 1);
        QCOMPARE(run.pagesFailed.first().kind, FailureKind::PagingLimit);
        QVERIFY(describeFailure(run.pagesFailed.first()).contains(u"order:"_qs));
        // Three pages that were listed and the fourth that was refused. A fifth request would mean
        // that paging by id was tried after all.
        QCOMPARE(listingRequests(board), 4);
        // Three pages of five are kept although the batch ends with a failed page; the last 5 of
        // the 20 posts are out of reach.
        QCOMPARE(run.summary.saved, 15);
    }
};

QTEST_GUILESS_MAIN(TestFolderUpdates)
#include "tst_folderupdates.moc"
