/*
 * Runs one scenario for several board families against a local test board: download a search,
 * update it after new posts appear, then check the folder after one file was damaged. The three
 * batches share an engine, a folder and one order whose flags change between them, so each step
 * relies on the files the previous one left. A data table names the board, its family and its
 * listing path; boardNamed builds the board and fileOf finds a saved post on the disk.
 */
#include "board/boardfamilies.h"
#include "batchtesting.h"
#include "engine/downloadengine.h"
#include "engine/failure.h"
#include "search/tagrewriting.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::RecordedRequest;
using kestrelpix::testing::TestBoard;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;
using kestrelpix::testing::BatchRun;
using kestrelpix::testing::runBatch;

// Every family end to end against the test board speaking it: a batch, an
// update that fetches only the new posts, and a check of the files there
// against the checksum kind the family lists.
namespace {

// The known board of that name, or a board the user added of that family.
Board boardNamed(const QString &name, const QString &family, const QString &host)
{
    const std::vector<Board> known = knownBoards();
    // A name found among the known boards keeps that board's own settings and the family argument
    // is ignored; the test compares the two afterwards. Either way the host is replaced, so that
    // requests go to the test board.
    const auto found = std::find_if(known.cbegin(), known.cend(), [&](const Board &board) { return board.isNamed(name); });
    Board board;
    if (found != known.cend()) {
        board = *found;
    } else {
        board.name = name;
        board.family = family;
        board.group = u"board."_s + name;
        board.folderName = name;
    }
    board.host = host;
    return board;
}

// Finds a post's file by its id, whatever its index and extension: for 1005 it looks for " 1005."
// in the name, and the leading space keeps 11005 from matching. Gives an empty string when no file
// matches.
QString fileOf(const QString &folder, qint64 id)
{
    const QStringList names = QDir(folder).entryList(QDir::Files);
    const auto found = std::find_if(names.cbegin(), names.cend(),
                                    [&](const QString &name) { return name.contains(u' ' + QString::number(id) + u'.'); });
    return found == names.cend() ? QString() : folder + *found;
}

} // namespace

class BoardFamiliesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void aSearchItsUpdateAndItsCheck_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("postsJsonAsE621");
        QTest::addColumn<QString>("listingPath");

        QTest::newRow("e621") << u"e621"_s << u"e621"_s << true << u"/posts.json"_s;
        QTest::newRow("a Moebooru board") << u"yande.re"_s << u"moebooru"_s << false << u"/post.json"_s;
        QTest::newRow("a szurubooru board, checked by SHA-1") << u"szuru"_s << u"szurubooru"_s << false << u"/api/posts/"_s;
        QTest::newRow("a Philomena board, checked by SHA-512")
            << u"derpibooru"_s << u"philomena"_s << false << u"/api/v1/json/search/images"_s;
        QTest::newRow("a Gelbooru 0.2 board by name") << u"safebooru.org"_s << u"gelbooru"_s << false << u"/index.php"_s;
    }

    void aSearchItsUpdateAndItsCheck()
    {
        QFETCH(QString, board);
        QFETCH(QString, family);
        QFETCH(bool, postsJsonAsE621);
        QFETCH(QString, listingPath);

        TestBoardOptions options;
        options.newestFirst = true;
        // Ids run from 1000 to 1024. Pages of ten hold 10, 10 and 5 posts, so the four pages
        // ordered below are more than the search fills.
        options.postCount = 25;
        options.minSize = 3000;
        options.maxSize = 9000;
        options.postsJsonAsE621 = postsJsonAsE621;
        // Its first answer has other bytes: the file is checked while it arrives.
        options.corruptFiles[1005] = 1;
        TestBoardThread server(options);
        QVERIFY(server.isListening());

        BatchOrder order;
        order.board = boardNamed(board, family, server.baseUrl());
        QCOMPARE(order.board.family, family);
        order.board.account = BoardAccount{u"tester"_s, u"key"_s};
        order.encodedTags = QString::fromStdString(encodeTags(u"kestrelpix"_s));
        order.pageCount = 4;
        order.postsPerPage = 10;
        // All rows share one temporary directory; the row's name keeps each family's files apart.
        order.folder = m_dir.path() + u'/' + QString::fromLatin1(QTest::currentDataTag()) + u'/';
        DownloadEngine engine(testing::fastSettings(6, 5));

        const BatchRun firstRun = runBatch(engine, order);
        QVERIFY2(firstRun.failures().isEmpty(), qPrintable(describeFailure(firstRun.failures().value(0))));
        const BatchSummary &first = firstRun.summary;
        QCOMPARE(first.saved, 25);
        for (qint64 id = 1000; id < 1025; ++id)
            QCOMPARE(readFile(fileOf(order.folder, id)), TestBoard::fileBody(id, server->fileSize(id)));
        // Two requests for this file: the answer with the wrong bytes was rejected and the second
        // one saved.
        QCOMPARE(server->pathRequestCount(u"/files/1005.png"_s), 2);

        // Three newer posts: the update reads only the first page.
        server->setGeneratedPosts(28);
        // Ids 1025 to 1027 now share the first page with seven posts already saved. The reset
        // keeps the first batch's requests out of later checks.
        server->resetStats();
        order.newOnly = true;
        const BatchRun updateRun = runBatch(engine, order);
        QVERIFY(updateRun.failures().isEmpty());
        const BatchSummary &update = updateRun.summary;
        QCOMPARE(update.saved, 3);
        QCOMPARE(update.pagesDone, 1);
        QCOMPARE(folderEntries(order.folder).size(), 28);

        // A file spoilt on the disk is found by the family's checksum and fetched again.
        const QString spoilt = fileOf(order.folder, 1010);
        // One byte in the middle changes and the size stays the same, so the size alone cannot
        // give the damage away. XOR with a non-zero value always alters the byte.
        QByteArray bytes = readFile(spoilt);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        QFile file(spoilt);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
        file.close();
        // The check has to walk the whole search, not just new posts: 28 posts come out as 1
        // repaired and 27 already there.
        order.newOnly = false;
        order.verify = true;
        server->resetStats();
        const BatchRun checkRun = runBatch(engine, order);
        QVERIFY(checkRun.failures().isEmpty());
        const BatchSummary &check = checkRun.summary;
        QCOMPARE(check.repaired, 1);
        QCOMPARE(check.alreadyThere, 27);
        QCOMPARE(readFile(spoilt), TestBoard::fileBody(1010, server->fileSize(1010)));

        // The last batch's listings, in the family's own form.
        QList<RecordedRequest> listings = server->requests();
        listings.removeIf([&](const RecordedRequest &r) { return r.path != listingPath; });
        QVERIFY(listings.size() >= 2);
        // The user agent carries the account name set on the order. The gap is held against 950
        // ms, which leaves 50 ms for jitter in arrival times.
        if (family == u"e621") {
            QVERIFY(listings.first().header("user-agent").endsWith(" (by tester on e621)"));
            // The board asks for a second between listings.
            for (qsizetype i = 1; i < listings.size(); ++i)
                QVERIFY(listings[i].receivedAtMs - listings[i - 1].receivedAtMs >= 950);
        }
    }
};

QTEST_GUILESS_MAIN(BoardFamiliesTest)
#include "tst_boardfamilies.moc"
