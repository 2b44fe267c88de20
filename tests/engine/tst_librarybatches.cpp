/*
 * Runs whole download batches against a local test board and checks how a library changes what
 * they fetch. A test builds an order with orderFor, hands the library to the engine before the
 * batch, and reads the summary, the files on disk and the board's request counts afterwards. Those
 * counts run on from batch to batch, so they are noted before a run and compared after it. The
 * tests share one temporary directory, but each uses its own database file and takes its folders
 * from newFolder.
 */
#include "batchtesting.h"
#include "engine/downloadengine.h"
#include "library/library.h"
#include "search/tagrewriting.h"
#include "testboards.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::RecordedRequest;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;
using kestrelpix::testing::fileRequests;
using kestrelpix::testing::listingRequests;

// What the library changes in a batch: deleted files stay deleted, posts
// saved elsewhere are linked, sidecars, folders that were there before.
namespace {

// Callers look at files and request counts straight after this, so they rely on the batch having
// ended when it returns.
BatchSummary summaryOf(DownloadEngine &engine, const BatchOrder &order)
{
    return testing::runBatch(engine, order).summary;
}

DownloadSettings fastSettings()
{
    return testing::fastSettings(6, 5);
}


// The filter has to match the whole name, so a sidecar such as "x.png.txt" is left out. Sorting by
// name lets the lists of two folders be compared directly.
QStringList postFiles(const QString &folder)
{
    return QDir(folder).entryList({u"*.png"_s}, QDir::Files, QDir::Name);
}

std::uintmax_t linkCount(const QString &path)
{
    // With an error code the call does not throw. For a file that is missing it returns the
    // largest value of the type, which equals neither 1 nor 2, so the comparison in the test fails
    // as it should.
    std::error_code error;
    return std::filesystem::hard_link_count(path.toStdU16String(), error);
}

// Ten posts get the ids 1009 down to 1000. At five to a page, page one holds 1009 to 1005 and page
// two 1004 to 1000.
TestBoardOptions newestFirst(int posts)
{
    TestBoardOptions options;
    options.postCount = posts;
    options.newestFirst = true;
    return options;
}

} // namespace

class TestLibraryBatches : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts up and is not reset between tests, so two batches share a folder only when a test
    // passes the same path twice.
    int m_folders = 0;

    // Builds the plain order; a test sets newOnly, refetchDeleted or sidecars on the result
    // itself. With five posts a page, the default two pages cover a board of ten posts exactly.
    BatchOrder orderFor(const TestBoardThread &board, const QString &folder, int pages = 2) const
    {
        BatchOrder order;
        order.board = testing::builtInBoard(u"danbooru"_s, board.baseUrl());
        order.encodedTags = QString::fromStdString(encodeTags(u"t"_s));
        order.pageCount = pages;
        order.postsPerPage = 5;
        order.folder = folder;
        order.searchName = u"Danbooru: t"_s;
        return order;
    }
    // The path ends in a slash so that tests can append a file name to it directly.
    QString newFolder() { return m_dir.filePath(u"f%1/"_s.arg(++m_folders)); }

private slots:
    // Runs the same order four times on one folder, changing only the flags in between, so each
    // count follows from what the library kept of the runs before.
    void aDeletedFileStaysDeletedUntilAskedFor()
    {
        TestBoardThread board(newestFirst(10));
        Library library(m_dir.filePath(u"deleted.sqlite"_s));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        const QString folder = newFolder();
        BatchOrder order = orderFor(board, folder);
        QCOMPARE(summaryOf(engine, order).saved, 10);

        // The newest post, on the first page, and one on the second.
        const QStringList files = postFiles(folder);
        // A file name holds the place on its page, counted from 0, and then the post id. 1009 is
        // the first of page one; 1002 is the third of page two, after 1004 and 1003.
        QVERIFY(QFile::remove(folder + u" 0 1009.png"_s));
        QVERIFY(QFile::remove(folder + u" 2 1002.png"_s));
        const int requestsBefore = fileRequests(board);
        BatchSummary again = summaryOf(engine, order);
        QCOMPARE(again.deletedHere, 2);
        QCOMPARE(again.alreadyThere, 8);
        QCOMPARE(again.saved, 0);
        QCOMPARE(fileRequests(board), requestsBefore);

        // An update reads only the first page: the deleted post is known.
        order.newOnly = true;
        const int listingsBefore = listingRequests(board);
        again = summaryOf(engine, order);
        QCOMPARE(listingRequests(board), listingsBefore + 1);
        // Only 1009 is on the page that was read, so the other deleted post, 1002, is not counted.
        QCOMPARE(again.deletedHere, 1);

        // New-only has to be off again, or the run would end after page one and 1002 would not
        // come back.
        order.newOnly = false;
        order.refetchDeleted = true;
        again = summaryOf(engine, order);
        QCOMPARE(again.saved, 2);
        QCOMPARE(again.deletedHere, 0);
        // The restored files have their old names, as neither their place on the page nor their id
        // has changed.
        QCOMPARE(postFiles(folder), files);
    }

    void aFolderFilledBeforeJoinsTheLibrary()
    {
        TestBoardThread board(newestFirst(10));
        const QString folder = newFolder();
        {
            // This engine has no library, so the files are saved with no record of them anywhere.
            DownloadEngine engine(fastSettings());
            QCOMPARE(summaryOf(engine, orderFor(board, folder)).saved, 10);
        }
        Library library(m_dir.filePath(u"joined.sqlite"_s));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        // Only the first page is listed: the second page's files join from their names.
        QCOMPARE(summaryOf(engine, orderFor(board, folder, 1)).alreadyThere, 5);
        // 1000 is on page two, which the run above did not list. Its deletion can be noticed only
        // if that run took the post in from its file name.
        QVERIFY(QFile::remove(folder + u" 4 1000.png"_s));
        const BatchSummary again = summaryOf(engine, orderFor(board, folder));
        QCOMPARE(again.deletedHere, 1);
        QCOMPARE(again.saved, 0);
        // What the listing said filled in what the names could not.
        const auto post = library.post(u"Danbooru"_s, u"1009"_s);
        QVERIFY(post);
        QCOMPARE(post->checksum.size(), 32);
        QVERIFY(!post->tags.empty());
    }

    // Both rows expect the same files and the same number of requests; they differ only in the
    // link count of the result.
    void aPostSavedElsewhereIsLinkedNotFetched_data()
    {
        QTest::addColumn<bool>("links");
        QTest::newRow("as hard links") << true;
        QTest::newRow("as copies when links are turned off") << false;
    }
    void aPostSavedElsewhereIsLinkedNotFetched()
    {
        QFETCH(bool, links);
        TestBoardThread board(newestFirst(10));
        // The flag becomes 1 or 0 in the name, so the second row does not find the records of the
        // first.
        Library library(m_dir.filePath(u"linked-%1.sqlite"_s.arg(links)));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library, links);
        const QString first = newFolder();
        QCOMPARE(summaryOf(engine, orderFor(board, first)).saved, 10);
        // A file that changed since is not taken: its post is fetched.
        {
            // ReadWrite does not truncate: seven bytes at the start are written over and the rest
            // stays. The block closes the file, and so writes the change out, before the next
            // batch looks at it.
            QFile changed(first + u" 1 1008.png"_s);
            QVERIFY(changed.open(QIODevice::ReadWrite));
            changed.write("changed");
        }

        const int requestsBefore = fileRequests(board);
        const QString second = newFolder();
        const BatchSummary shared = summaryOf(engine, orderFor(board, second));
        // Ten posts less the changed 1008 leave nine to link; 1008 is the one file requested.
        QCOMPARE(shared.linked, 9);
        QCOMPARE(shared.saved, 1);
        QCOMPARE(fileRequests(board), requestsBefore + 1);
        QCOMPARE(postFiles(second), postFiles(first));
        for (const QString &name : postFiles(second)) {
            // 1008 is left out because the first folder holds the altered bytes and the second a
            // fresh download.
            if (name != u" 1 1008.png"_s) {
                QCOMPARE(readFile(second + name), readFile(first + name));
                // A hard link gives one file two names, one in each folder, hence 2. A copy is a
                // file of its own with a count of 1.
                QCOMPARE(linkCount(second + name), std::uintmax_t(links ? 2 : 1));
            }
        }
    }

    void eachSavedOriginalHasItsSizeRecorded_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("a board that lists the sizes of its files") << u"danbooru"_s;
        QTest::newRow("a board that lists none") << u"gelbooru"_s;
    }

    void eachSavedOriginalHasItsSizeRecorded()
    {
        QFETCH(QString, family);
        TestBoardOptions options = newestFirst(6);
        options.minSize = 300;
        options.maxSize = 9000;
        TestBoardThread board(options);
        Library library(m_dir.filePath(u"sizes-%1.sqlite"_s.arg(family)));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        const QString folder = newFolder();
        BatchOrder order = orderFor(board, folder);
        order.board = testing::builtInBoard(family, board.baseUrl());
        QCOMPARE(summaryOf(engine, order).saved, 6);
        // Records may still be waiting to be written when the batch ends, so they are flushed
        // before they are read back.
        library.flush();

        const QStringList files = postFiles(folder);
        QCOMPARE(files.size(), 6);
        for (const QString &name : files) {
            // The name starts with a space, so " 0 1009.png" splits into an empty part, "0" and
            // "1009.png". Part 2, cut at the dot, gives the id 1009.
            const QString id = name.section(u' ', 2, 2).section(u'.', 0, 0);
            const auto post = library.post(order.board.name, id);
            QVERIFY2(post, qPrintable(name));
            // The size is checked against the file on disk, so the same check serves the board
            // that lists no sizes.
            QCOMPARE(post->size, QFileInfo(folder + name).size());
        }
    }

    void theSameFileFromAnotherBoardIsLinked()
    {
        // Two boards serving the same generated files: the same checksums.
        TestBoardThread board(newestFirst(5));
        TestBoardThread mirror(newestFirst(5));
        Library library(m_dir.filePath(u"mirror.sqlite"_s));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        QCOMPARE(summaryOf(engine, orderFor(board, newFolder())).saved, 5);
        BatchOrder fromMirror = orderFor(mirror, newFolder());
        // Another board name means that board and id together cannot match the saved posts; the
        // link has to come from the checksum.
        fromMirror.board.name = u"Mirror"_s;
        QCOMPARE(summaryOf(engine, fromMirror).linked, 5);
        QCOMPARE(fileRequests(mirror), 0);
    }

    void sidecarsDescribeEachFileAndAreNoPostsOfTheirOwn()
    {
        TestBoardThread board(newestFirst(10));
        Library library(m_dir.filePath(u"sidecars.sqlite"_s));
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        const QString folder = newFolder();
        BatchOrder order = orderFor(board, folder);
        QCOMPARE(summaryOf(engine, order).saved, 10);
        QCOMPARE(folderEntries(folder).size(), 10);

        // Turned on later, for an update that lists only the first page:
        // every file there gets them, from the library, with no download.
        order.sidecars = Sidecars{true, true};
        order.newOnly = true;
        const int requestsBefore = fileRequests(board);
        QCOMPARE(summaryOf(engine, order).alreadyThere, 5);
        QCOMPARE(fileRequests(board), requestsBefore);
        // Ten images with a text and a JSON sidecar each make 30, though only five posts were
        // listed.
        QCOMPARE(folderEntries(folder).size(), 30);

        // 1000 is on the page the update did not list, so the contents checked here can only come
        // from the library.
        const QString file = folder + u" 4 1000.png"_s;
        QCOMPARE(readFile(file + u".txt"_s), QByteArray("kestrelpix\npost_1000\ntest_board\nrating:g\n"));
        const QJsonObject listed = QJsonDocument::fromJson(readFile(file + u".json"_s)).object();
        QCOMPARE(listed.value(u"id"_s).toInt(), 1000);

        order.sidecars = {};
        order.newOnly = false;
        const BatchSummary again = summaryOf(engine, order);
        // The 20 sidecars are still in the folder, yet the count is 10: they are not taken for
        // posts.
        QCOMPARE(again.alreadyThere, 10);
        QCOMPARE(again.saved, 0);
    }

    // A writer that falls behind (here another connection holds the file)
    // holds the next listing page back until it has caught up, so that the
    // records waiting for it do not grow with the search.
    void aLibraryFallenBehindHoldsTheNextPageBack()
    {
        TestBoardThread board(newestFirst(20));
        const QString path = m_dir.filePath(u"behind.sqlite"_s);
        Library library(path);
        library.flush(); // the file and its tables are made before it is held
        library.setBacklogLimit(1);
        // Stays at -1 if the timer never fires, which fails the check for at least one listing
        // below.
        int listingsWhileHeld = -1;
        {
            // The block ends the query and the connection before removeDatabase, which Qt requires
            // to be called with neither in use.
            QSqlDatabase other = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"holder"_s);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            // Takes SQLite's write lock at once, so the library cannot write until the COMMIT.
            QVERIFY(hold.exec(u"BEGIN IMMEDIATE"_s));
            QTimer::singleShot(1500, this, [&] {
                // Counted before the COMMIT, since the lock's release lets the last page be asked
                // for.
                listingsWhileHeld = listingRequests(board);
                hold.exec(u"COMMIT"_s);
            });
            DownloadEngine engine(fastSettings());
            engine.setLibrary(&library);
            const BatchSummary summary = summaryOf(engine, orderFor(board, newFolder(), 4));
            QCOMPARE(summary.saved, 20);
            QVERIFY(!summary.libraryProblem);
        }
        QSqlDatabase::removeDatabase(u"holder"_s);
        // The first pages may be asked for before any of their files is
        // saved; the last waits for the records to be written.
        QVERIFY2(listingsWhileHeld >= 1 && listingsWhileHeld < 4, qPrintable(QString::number(listingsWhileHeld)));
        QCOMPARE(listingRequests(board), 4);
        // newFolder was called once in this test, so m_folders still names its folder; here it is
        // given without the closing slash.
        QCOMPARE(library.filesInFolder(u"Danbooru"_s, m_dir.filePath(u"f%1"_s.arg(m_folders))).size(), 20);
    }

    void aLibraryThatCannotBeUsedLeavesTheBatchAsItWas()
    {
        const QString path = m_dir.filePath(u"damaged.sqlite"_s);
        // Plain text without an SQLite header: the file can be opened, but not as a database.
        const QByteArray garbage = QByteArray("not a database, not at all\n").repeated(100);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        TestBoardThread board(newestFirst(10));
        Library library(path);
        DownloadEngine engine(fastSettings());
        engine.setLibrary(&library);
        const QString folder = newFolder();
        const BatchSummary summary = summaryOf(engine, orderFor(board, folder));
        QCOMPARE(summary.saved, 10);
        QVERIFY(summary.libraryProblem);
        QCOMPARE(summary.libraryProblem->kind, FailureKind::LibraryUnusable);
        // The unusable file is left byte for byte as it was, neither repaired nor replaced by a
        // new database.
        QCOMPARE(readFile(path), garbage);
    }
};

// The guiless main still provides an event loop, which the single-shot timer above needs.
QTEST_GUILESS_MAIN(TestLibraryBatches)
#include "tst_librarybatches.moc"
