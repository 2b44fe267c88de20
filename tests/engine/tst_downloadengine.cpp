/*
 * Drives the download engine against a local test board and checks what reaches the disk, what the
 * signals report and what the board was asked for. A typical test sets up a board, builds an order
 * with orderFor or orderForThisRow, runs it to its end through runBatch and compares the summary,
 * the folder and the recorded requests. Tests that stop or overlap batches call startBatch
 * themselves and spy on batchFinished. The tests share one temporary directory, so different tags
 * or subfolders keep their files apart.
 */
#include "batchtesting.h"
#include "engine/downloadengine.h"
#include "search/tagrewriting.h"
#include "testboards.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

using namespace kestrelpix;
using kestrelpix::testing::Danbooru;
using kestrelpix::testing::Gelbooru;
using kestrelpix::testing::Service;
using kestrelpix::testing::ListingFault;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;
using kestrelpix::testing::BatchRun;
using kestrelpix::testing::fastSettings;
using kestrelpix::testing::listingRequests;
using kestrelpix::testing::runBatch;

// Lets a test data column hold the enum, as the table of listing faults does. The macro
// specialises a template of the global namespace, so it has to stand outside any other namespace.
Q_DECLARE_METATYPE(kestrelpix::testing::ListingFault)

namespace {

// Covers the two options most tests vary. Tests that need sizes, rates, faults or TLS change
// further fields on the result before they start the board with it.
TestBoardOptions boardOptions(int posts, int latencyMs = 0)
{
    TestBoardOptions options;
    options.postCount = posts;
    options.latencyMs = latencyMs;
    return options;
}

// What a failure looks like in a test message.
QByteArray shown(const Failure &failure)
{
    return describeFailure(failure).toUtf8();
}

} // namespace

// Sets (or, given a null value, removes) one environment variable for as
// long as it lives.
class EnvironmentVariable
{
public:
    // The old value is read in the initialisers, before the body changes the variable. Null and
    // empty differ here: a null value unsets the variable, while an empty one that is not null
    // sets it to nothing.
    EnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_before(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    // Whether the variable existed is kept apart from its value, because qgetenv alone does not
    // tell an unset variable clearly from an empty one. A variable that was not set before is
    // removed again.
    ~EnvironmentVariable() { m_wasSet ? qputenv(m_name, m_before) : qunsetenv(m_name); }
    // A copy would restore the same variable a second time, possibly after another object had
    // changed it, so copying is ruled out.
    EnvironmentVariable(const EnvironmentVariable &) = delete;
    EnvironmentVariable &operator=(const EnvironmentVariable &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass string
    // literals or the data of a QByteArray declared earlier in the same function.
    const char *m_name;
    QByteArray m_before;
    bool m_wasSet;
};

class TestDownloadEngine : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its contents carry over from one test and one row to
    // the next. A test that expects an empty or absent folder needs tags or a subfolder of its
    // own.
    QTemporaryDir m_dir;

    // The tags are encoded first and the folder is derived from the encoded form, so folder and
    // request describe the same search. With the tags "kestrel rating:safe" the path ends in
    // "kestrel rating safe/". A test that changes encodedTags later keeps the folder worked out
    // here.
    BatchOrder orderFor(const TestBoardThread &board, Service service, const QString &tags, int pages,
                        const QString &subfolder = QStringLiteral("base")) const
    {
        BatchOrder order;
        order.board = testing::builtInBoard(service, board.baseUrl());
        order.encodedTags = QString::fromStdString(encodeTags(tags));
        order.pageCount = pages;
        order.folder = buildFolderPath(m_dir.filePath(subfolder), order.encodedTags);
        return order;
    }

    // Names the subfolder after the current data row. The tags are the same for all rows, so
    // without this a file saved by one row would be found as existing by the next.
    BatchOrder orderForThisRow(const TestBoardThread &board, Service service = Gelbooru, int pages = 1) const
    {
        return orderFor(board, service, QStringLiteral("t"), pages, QString::fromLatin1(QTest::currentDataTag()));
    }

    // The smallest record the tests use: an id and a file address. The text {base} in an address
    // is filled in by the board, whose port is not known when the record is written.
    static nlohmann::json post(qint64 id, const QString &fileUrl)
    {
        return {{"id", id}, {"file_url", fileUrl.toStdString()}};
    }

private slots:
    void gelbooruBatchWritesEveryFileUnderItsPageIndex()
    {
        TestBoardThread board(boardOptions(130));
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("kestrel rating:safe"), 2);
        // Runs the batch to its end before returning, so the checks below see a finished folder
        // and a complete list of requests.
        const BatchRun run = runBatch(engine, batch);

        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 130);
        QCOMPARE(run.summary.known, 130);
        QVERIFY(batch.folder.endsWith(QStringLiteral("kestrel rating safe/")));

        // Page 1 holds posts 0..99, page 2 the next 30; indices restart per page.
        const QStringList names = folderEntries(batch.folder);
        QCOMPARE(names.size(), 130);
        // The first and last post of each page are enough to pin the numbering: post 1100 opens
        // page 2 and gets index 0 again, and post 1129 closes it at index 29.
        for (const auto &[index, id] : {std::pair{0, 1000}, {99, 1099}, {0, 1100}, {29, 1129}}) {
            const QString path = batch.folder + QStringLiteral(" %1 %2.png").arg(index).arg(id);
            QCOMPARE(readFile(path), testing::TestBoard::fileBody(id, board->fileSize(id)));
        }

        // pid is 0-based: page 2 asks for pid=1, and nothing past the pages asked for.
        QStringList pids;
        // The first page carries no pid at all, which is noted as "-" so that a missing parameter
        // and a wrong one look different in the comparison.
        for (const auto &request : board->requests()) {
            if (request.path == u"/index.php") {
                pids << (request.hasQueryItem(QStringLiteral("pid")) ? request.queryValue(QStringLiteral("pid"))
                                                                      : QStringLiteral("-"));
                QCOMPARE(request.queryValue(QStringLiteral("tags")), QStringLiteral("kestrel rating:safe"));
            }
            QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0"));
            // Files are stored as sent: no compression is asked for.
            if (request.path.startsWith(u"/files/"))
                QCOMPARE(request.header("accept-encoding"), QByteArray("identity"));
        }
        // Sorting makes the check independent of the order in which the listings arrived. "-"
        // sorts before "1".
        pids.sort();
        QCOMPARE(pids, (QStringList{QStringLiteral("-"), QStringLiteral("1")}));
    }

    void listingsWaitForTheFilesToRunLow()
    {
        // Files that take far longer than listings, as on a slow file host.
        std::vector<nlohmann::json> posts;
        // Sixty posts in pages of five fill exactly the twelve pages ordered below, so no empty
        // page can end the batch early and explain a low number of listings.
        for (int id = 1; id <= 60; ++id) {
            posts.push_back({{"id", id},
                             {"file_url", "{base}/files/" + std::to_string(id) + ".png?size=2000000&rate=100000"}});
        }
        TestBoardThread board;
        board->setPosts(posts);
        DownloadEngine engine(fastSettings(2));
        BatchOrder batch = orderForThisRow(board, Danbooru, 12);
        batch.postsPerPage = 5;
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        engine.startBatch(batch);
        // Counts afresh on each call, since QTRY_COMPARE evaluates the expression repeatedly while
        // it waits.
        const auto listings = [&board] {
            const QList<testing::RecordedRequest> seen = board->requests();
            return std::count_if(seen.cbegin(), seen.cend(),
                                 [](const auto &request) { return request.path == u"/posts.json"; });
        };
        // Two jobs and pages of five: the first page and one more keep the
        // transfers busy; the ten other pages wait for the files.
        QTRY_COMPARE_WITH_TIMEOUT(listings(), 2, 5000);
        // Reaching two listings does not show that a third will not follow. The count is therefore
        // taken again after a pause in which an engine that read ahead freely would have asked for
        // more.
        QTest::qWait(1500);
        QCOMPARE(listings(), 2);
        // The files would run on long after the point is proved, so the batch is stopped; the test
        // still waits for its end before the engine and the board are destroyed.
        engine.abortAll();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    }

    void danbooruBatchSendsLimitAndAuthorization()
    {
        TestBoardThread board(boardOptions(12));
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("don't"), 3);
        // Twelve posts in pages of five give 5, 5 and 2. Post 1004 is therefore the last of page 1
        // with index 4, and post 1011 the last of page 3 with index 1.
        batch.postsPerPage = 5;
        batch.board.account.user = QStringLiteral("alice");
        batch.board.account.apiKey = QStringLiteral("s3cret");
        const BatchRun run = runBatch(engine, batch);

        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 12);
        // The apostrophe stays percent-encoded in the folder name, while the board receives it
        // decoded as part of the tags.
        QVERIFY(batch.folder.endsWith(QStringLiteral("don%27t/")));
        QVERIFY(QFile::exists(batch.folder + QStringLiteral(" 4 1004.png")));
        QVERIFY(QFile::exists(batch.folder + QStringLiteral(" 1 1011.png")));

        QStringList pages;
        for (const auto &request : board->requests()) {
            if (request.path == u"/posts.json") {
                pages << request.queryValue(QStringLiteral("page"));
                QCOMPARE(request.queryValue(QStringLiteral("limit")), QStringLiteral("5"));
                QCOMPARE(request.queryValue(QStringLiteral("tags")), QStringLiteral("don't"));
                QCOMPARE(request.header("authorization"), QByteArray("Basic ") + QByteArray("alice:s3cret").toBase64());
                // The key travels in the Authorization header and must not show up in the address
                // as well, where logs and proxies would record it.
                QVERIFY(!request.target.contains(u"s3cret"));
                QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0 (user alice)"));
            } else {
                // The file host is told neither the account's key nor its name.
                QVERIFY(request.header("authorization").isEmpty());
                QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0"));
            }
        }
        // Page numbers start at 1 here, unlike Gelbooru's pid, and page 1 is sent explicitly.
        pages.sort();
        QCOMPARE(pages, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    }

    void aLargePageCountOnASmallSearchStopsAfterTheEmptyPage()
    {
        TestBoardThread board(boardOptions(3));
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("few"), 100000);
        // Page 1 is exactly full, three posts of three, so its size gives no hint that the search
        // has ended; only an empty page can tell. The 100000 pages ordered must not turn into
        // requests.
        batch.postsPerPage = 3;
        const BatchRun run = runBatch(engine, batch);
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 3);
        // Page 1 alone, then pages 2 and 3 together: both empty, so nothing more.
        QCOMPARE(listingRequests(board), 3);
    }

    // Each row gives one post's file address, the settings to fetch it with and the outcome. The
    // request count matters as much as the kind: it shows whether a failure was retried, as with
    // the 503 rows, or taken as final, as with the 404.
    void eachPostEndsSavedOrFailedWithItsKind_data()
    {
        QTest::addColumn<QString>("fileUrl"); // empty: the record has no file address
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("timeoutSeconds");
        QTest::addColumn<QString>("savedAs"); // empty: not saved
        QTest::addColumn<int>("kind");        // -1: saved
        QTest::addColumn<int>("requests");    // of the file's path, redirect hops and retries included

        const int saved = -1;
        // Turns plain literals into the column types. The id comes last with a default because one
        // row alone needs another; an empty literal for the address or the saved name gives the
        // empty string the column comments describe.
        const auto row = [](const char *name, const char *url, int retries, int timeout, const char *savedAs,
                            int kind, int requests, const char *id = "7") {
            QTest::newRow(name) << QString::fromLatin1(url) << QString::fromLatin1(id) << retries << timeout
                                << QString::fromLatin1(savedAs) << kind << requests;
        };
        row("a plain file is saved", "{base}/files/7.jpg", 3, 2, " 0 7.jpg", saved, 1);
        row("404 fails at once", "{base}/files/7.png?status=404", 3, 2, "", int(FailureKind::HttpStatus), 1);
        // Two failed answers and the good one make three requests, within the three retries
        // allowed.
        row("503 twice then success is saved", "{base}/files/7.png?flaky=2", 3, 2, " 0 7.png", saved, 3);
        row("429 with Retry-After then success is saved", "{base}/files/7.png?flaky=1&status429=1&retryafter=0",
            3, 2, " 0 7.png", saved, 2);
        // One retry is allowed, so the first attempt and the retry make two requests, and the post
        // then fails with the status.
        row("503 past every retry fails", "{base}/files/7.png?flaky=9", 1, 2, "", int(FailureKind::HttpStatus), 2);
        // No retries, so that the one-second timeout is paid once. The rows that wait for a
        // timeout or a minimum speed use the shortest timeout to keep the test quick.
        row("a stalled body times out", "{base}/files/7.png?stall=1", 0, 1, "", int(FailureKind::TimedOut), 1);
        row("a body cut short is retried, then fails", "{base}/files/7.png?cut=1", 1, 2, "",
            int(FailureKind::Incomplete), 2);
        row("a body dripping below the minimum speed is retried, then fails", "{base}/files/7.png?drip=1", 1, 1,
            "", int(FailureKind::TooSlow), 2);
        // Each hop is a request of its own: two redirects and then the file make three.
        row("a redirect is followed", "{base}/files/7.gif?redirect=2", 3, 2, " 0 7.gif", saved, 3);
        row("a redirect to a silent address times out", "{base}/files/7.png?redirect=1&delay=20000", 0, 1, "",
            int(FailureKind::TimedOut), 2);
        // Ten redirects are followed and the eleventh is refused, which gives eleven requests.
        // Retries are allowed but not used, since the same chain would only come round again.
        row("a redirect loop ends", "{base}/files/7.png?redirect=11", 3, 2, "",
            int(FailureKind::TooManyRedirects), 11);
        row("a redirect to ftp fails", "{base}/files/7.png?redirectscheme=ftp", 3, 2, "",
            int(FailureKind::UnsupportedAddress), 1);
        row("a web page sent as such is refused", "{base}/files/7.jpg?webpage=typed", 3, 2, "",
            int(FailureKind::WebPage), 1);
        row("a web page sent as an image is refused", "{base}/files/7.jpg?webpage=untyped", 3, 2, "",
            int(FailureKind::WebPage), 1);
        row("a gzip body nobody asked for is saved decoded", "{base}/files/7.png?gzip=1", 3, 2, " 0 7.png", saved,
            1);
        row("a body claiming gzip that is not fails as such", "{base}/files/7.png?gzip=bad", 3, 2, "",
            int(FailureKind::BadEncoding), 1);
        // The body unpacks to far more than it sends. One request despite three retries shows that
        // the failure is final and the body is not fetched again.
        row("a gzip bomb is stopped before it fills the disk", "{base}/files/7.png?gzip=zeros&size=30000000", 3,
            2, "", int(FailureKind::BadEncoding), 1);
        row("an empty body is refused", "{base}/files/7.png?size=0", 3, 2, "", int(FailureKind::EmptyBody), 1);
        // The address ends in a bare 7, so the extension is taken from video/webm.
        row("an address without extension takes the content type's", "{base}/files/7?type=video/webm", 3, 2,
            " 0 7.webm", saved, 1);
        row("a site-relative address is fetched from the board", "/files/7.png", 3, 2, " 0 7.png", saved, 1);
        // Zero requests: the scheme is refused before anything is sent. The same holds for the
        // next rows, where the id or the missing address rules the post out.
        row("a file address outside http is refused", "file:///etc/passwd", 3, 2, "",
            int(FailureKind::UnsupportedAddress), 0);
        // The id becomes part of the file name, so one holding path separators could lead out of
        // the batch's folder.
        row("a hostile id is refused", "{base}/files/7.png", 3, 2, "", int(FailureKind::InvalidId), 0,
            "../../escape");
        row("a post without a file address keeps its id", "", 3, 2, "", int(FailureKind::NoFileAddress), 0);
    }

    void eachPostEndsSavedOrFailedWithItsKind()
    {
        QFETCH(QString, fileUrl);
        QFETCH(QString, id);
        QFETCH(int, retries);
        QFETCH(int, timeoutSeconds);
        QFETCH(QString, savedAs);
        QFETCH(int, kind);
        QFETCH(int, requests);

        TestBoardThread board;
        // The id is sent as a JSON string, which lets the row with a path as its id use the same
        // record as the numeric ones.
        nlohmann::json record = {{"id", id.toStdString()}};
        if (!fileUrl.isEmpty())
            record["file_url"] = fileUrl.toStdString();
        board->setPosts({record});
        DownloadSettings settings = fastSettings();
        settings.retries = retries;
        settings.timeoutSeconds = timeoutSeconds;
        DownloadEngine engine(settings);
        const BatchOrder batch = orderForThisRow(board);
        const BatchRun run = runBatch(engine, batch);

        int fileRequests = 0;
        // Adds 1 for each request whose path begins with the post's file path, so redirect hops
        // and retries count and the listing does not.
        for (const auto &request : board->requests())
            fileRequests += request.path.startsWith(u"/files/7");
        QCOMPARE(fileRequests, requests);
        const QStringList left = folderEntries(batch.folder);
        // A saved row has kind -1, since zero and above are values of FailureKind. The two
        // branches check the folder in opposite ways: nothing at all may be left after a failure,
        // not even a temporary file, and exactly one file after a success.
        if (kind >= 0) {
            QCOMPARE(run.summary.saved, 0);
            QCOMPARE(run.summary.failed, 1);
            QCOMPARE(run.postsFailed.size(), 1);
            const Failure failure = run.postsFailed.first().failure;
            QVERIFY2(failure.kind == FailureKind(kind), shown(failure));
            QVERIFY(!describeFailure(failure).isEmpty());
            if (requests > 0)
                QCOMPARE(run.postsFailed.first().id, id);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(u',')));
            // The page's report holds the failure as its fifth value, and it must equal the one
            // told for the post itself.
            QCOMPARE(run.pagesDone.first().at(4).value<Failure>(), failure);
        } else {
            QVERIFY(run.summary.ok());
            QCOMPARE(left, QStringList{savedAs});
            QCOMPARE(readFile(batch.folder + savedAs), testing::TestBoard::fileBody(7, board->fileSize(7)));
        }
    }

    void aRetryWaitsAsLongAsARetryAfterDateAsks()
    {
        TestBoardThread board;
        // Two seconds ahead in whole seconds: a wait of at least one second,
        // far above the 20 ms the engine would wait on its own.
        board->setPosts({post(7, QStringLiteral("{base}/files/7.png?flaky=1&status429=1&retryafterdate=2"))});
        DownloadEngine engine(fastSettings());
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("date"), 1));
        QVERIFY(run.summary.ok());
        QList<qint64> times;
        for (const auto &request : board->requests()) {
            if (request.path == u"/files/7.png")
                times << request.receivedAtMs;
        }
        // The first answer is the 429 and the second the file. The 900 ms bound sits a little
        // below the one second promised above, to allow for jitter in the arrival times.
        QCOMPARE(times.size(), 2);
        QVERIFY2(times.at(1) - times.at(0) >= 900, qPrintable(QString::number(times.at(1) - times.at(0))));
    }

    void aFailedTransferLeavesAnExistingFileAloneAndASuccessReplacesIt()
    {
        TestBoardThread board;
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("keep"), 1);
        batch.skipExisting = false; // each run fetches the file again
        QVERIFY(QDir().mkpath(batch.folder));
        // The inner scope closes the file, and so flushes it, before the engine looks at the
        // folder.
        const QString path = batch.folder + QStringLiteral(" 0 5.png");
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier good file");
        }

        // The body is cut short, so the transfer fails after it has begun to receive bytes. The
        // old content must survive this, which rules out writing straight into the final file.
        board->setPosts({post(5, QStringLiteral("{base}/files/5.png?cut=1"))});
        QCOMPARE(runBatch(engine, batch).summary.failed, 1);
        QCOMPARE(readFile(path), QByteArray("an earlier good file"));
        // The single entry also shows that the failed transfer took its temporary file away with
        // it.
        QCOMPARE(folderEntries(batch.folder), QStringList{QStringLiteral(" 0 5.png")});

        board->setPosts({post(5, QStringLiteral("{base}/files/5.png"))});
        QVERIFY(runBatch(engine, batch).summary.ok());
        QCOMPARE(readFile(path), testing::TestBoard::fileBody(5, board->fileSize(5)));
    }

    void abandonedTemporaryFilesAreClearedAtOnceAndLiveOnesKept()
    {
#ifndef Q_OS_UNIX
        QSKIP("A live writer is told by an advisory lock.");
#else
        TestBoardThread board(boardOptions(1));
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("stale"), 1);
        QVERIFY(QDir().mkpath(batch.folder));
        std::vector<std::unique_ptr<QFile>> open;
        // Creates a file as another run would have left it. Without a live writer the QFile is
        // destroyed when the lambda returns, which closes it; with one it moves into the vector
        // and stays open and locked until the test ends.
        const auto place = [&](const QString &name, bool writerAlive) {
            auto file = std::make_unique<QFile>(batch.folder + name);
            QVERIFY(file->open(QIODevice::WriteOnly));
            file->write("left behind");
            QVERIFY(file->flush());
            // A writer holds its temporary file open and locked until it ends.
            if (writerAlive) {
                // flock ties the lock to this opening of the file, so another opening sees it as
                // held even within the same process. LOCK_NB makes a failure show up at once
                // instead of blocking the test.
                QCOMPARE(flock(file->handle(), LOCK_EX | LOCK_NB), 0);
                open.push_back(std::move(file));
            }
        };
        place(QStringLiteral(" 3 1003.png.0badcafe.part"), false); // a killed run's, a moment ago
        place(QStringLiteral(" 4 1004.png.12345678.part"), true);  // another run's, still going
        place(QStringLiteral("notes.part"), false);                // not ours
        place(QStringLiteral(" 5 1005.png"), false);               // a saved file

        // The board has one post, so the run adds " 0 1000.png" and removes just the unlocked
        // temporary file. The name notes.part ends alike but lacks the rest of the pattern and
        // stays.
        QVERIFY(runBatch(engine, batch).summary.ok());
        QCOMPARE(folderEntries(batch.folder),
                 (QStringList{QStringLiteral(" 0 1000.png"), QStringLiteral(" 4 1004.png.12345678.part"),
                              QStringLiteral(" 5 1005.png"), QStringLiteral("notes.part")}));
#endif
    }

    void neverMoreThanJobsTransfersAtOnce()
    {
        // The 30 ms of latency keeps transfers open long enough to overlap. Comparing for exactly
        // 3 shows that the limit holds and also that it is reached.
        TestBoardThread board(boardOptions(24, 30));
        DownloadEngine engine(fastSettings(3));
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("many"), 1));
        QVERIFY(run.summary.ok());
        QCOMPARE(board->maxFilesInFlight(), 3);
    }

    void moreJobsThanOneHostsConnectionsNeverTimeOutWhileWaiting()
    {
        // Twelve jobs against one host: only six transfers a host run, so
        // half the files wait; the wait must not count as a silent transfer.
        TestBoardOptions options = boardOptions(24);
        // A 64 KiB file at 48 KiB a second takes about 1.3 seconds, longer than the one-second
        // timeout below. A waiting transfer whose clock was already running would thus time out
        // before its turn.
        options.minSize = options.maxSize = 64 * 1024;
        options.rateBytesPerSecond = 48 * 1024;
        TestBoardThread board(options);
        DownloadSettings settings = fastSettings(12);
        settings.timeoutSeconds = 1;
        // With retries a false timeout would be repaired unseen; without them it appears as a
        // failed post.
        settings.retries = 0;
        DownloadEngine engine(settings);
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("queue"), 1));
        QCOMPARE(run.summary.failed, 0);
        QCOMPARE(run.summary.saved, 24);
        QCOMPARE(board->maxFilesInFlight(), DownloadEngine::maxTransfersPerHost);
    }

    void aListenerMayStopEverythingFromAnySignal_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::newRow("when the batch starts") << QStringLiteral("batchStarted");
        QTest::newRow("when a post fails") << QStringLiteral("postFailed");
        QTest::newRow("when progress is told") << QStringLiteral("progress");
    }

    void aListenerMayStopEverythingFromAnySignal()
    {
        QFETCH(QString, signal);
        TestBoardThread board;
        // The three posts give each signal a cause: the 404 and the unsupported address make
        // postFailed fire, and the second post is a good file.
        board->setPosts({post(1, QStringLiteral("{base}/files/1.png?status=404")),
                         post(2, QStringLiteral("{base}/files/2.png")), post(3, QStringLiteral("nowhere:x"))});
        DownloadEngine engine(fastSettings());
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        // The batch goes on to the end of the step it is in: stopped under
        // its feet, it would carry on over freed state.
        int runningInside = -1;
        // Acts on the first signal only, since -1 marks that it has not run. It notes the number
        // of running batches right after abortAll, while the engine is still inside the emission
        // of the signal.
        const auto stop = [&] {
            if (runningInside < 0) {
                engine.abortAll();
                runningInside = engine.runningBatches();
            }
        };
        if (signal == u"batchStarted")
            connect(&engine, &DownloadEngine::batchStarted, &engine, stop);
        else if (signal == u"postFailed")
            connect(&engine, &DownloadEngine::postFailed, &engine, stop);
        else
            connect(&engine, &DownloadEngine::progress, &engine, stop);
        engine.startBatch(orderFor(board, Gelbooru, QStringLiteral("stop"), 3));
        // QSignalSpy::wait counts only signals emitted after it is called. Even a stop from
        // batchStarted must therefore end the batch later, from the event loop, not inside
        // startBatch.
        QVERIFY(finished.wait(10000));
        // The batch was still counted as running just after the abort from inside its signal.
        QCOMPARE(runningInside, 1);
        QVERIFY(finished.first().first().value<BatchSummary>().aborted);
        // A short wait gives a second batchFinished the chance to appear, so that the count below
        // proves it does not.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(engine.runningBatches(), 0);
        QCOMPARE(engine.activeTransfers(), 0);
    }

    void overlappingBatchesEachWriteIntoTheirOwnFolder()
    {
        TestBoardThread board(boardOptions(15, 10));
        DownloadEngine engine(fastSettings());
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        const BatchOrder first = orderFor(board, Gelbooru, QStringLiteral("first"), 2, QStringLiteral("one"));
        BatchOrder second = orderFor(board, Danbooru, QStringLiteral("second"), 2, QStringLiteral("two"));
        second.postsPerPage = 10;
        // Both batches run on one engine at the same time. The latency set on the board helps them
        // overlap.
        engine.startBatch(first);
        engine.startBatch(second);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        for (const auto &arguments : std::as_const(finished))
            QVERIFY(arguments.first().value<BatchSummary>().ok());
        QCOMPARE(folderEntries(first.folder).size(), 15);
        QCOMPARE(folderEntries(second.folder).size(), 15);
        // The same post shows whose page sizes were used: 1014 has index 14 on the single Gelbooru
        // page, and index 4 on the second Danbooru page of ten.
        QVERIFY(QFile::exists(first.folder + QStringLiteral(" 14 1014.png")));
        QVERIFY(QFile::exists(second.folder + QStringLiteral(" 4 1014.png")));
    }

    // Each row makes the listing fail in one way and names the kind, status and number of requests
    // expected. Only the dripping listing is retried: one retry is allowed, so it shows two
    // requests and the others one.
    void aListingThatCannotBeReadFailsWithItsKind_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<ListingFault>("fault");
        QTest::addColumn<QByteArray>("reply"); // empty: the board's own listing
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");   // empty: not compared
        QTest::addColumn<int>("requests");     // listing requests, hops and retries included

        const int boardRefused = int(FailureKind::BoardRefused);
        QTest::newRow("Gelbooru without a key gives the board's message")
            << int(Gelbooru) << "a" << ListingFault::None << QByteArray() << boardRefused << 401
            << "Missing authentication: send your api_key and numeric user_id." << 1;
        QTest::newRow("Danbooru with too many tags is told apart, in the board's words")
            << int(Danbooru) << "a b c" << ListingFault::None << QByteArray() << int(FailureKind::TooManyTags) << 422
            << "You cannot search for more than 2 tags at a time." << 1;
        QTest::newRow("a redirect to another site is not followed")
            << int(Danbooru) << "a" << ListingFault::RedirectOtherOrigin << QByteArray()
            << int(FailureKind::RedirectRefused) << 0 << "" << 1;
        QTest::newRow("a redirect without a target says so")
            << int(Gelbooru) << "a" << ListingFault::RedirectWithoutLocation << QByteArray()
            << int(FailureKind::HttpStatus) << 302 << "" << 1;
        QTest::newRow("an endless body is cut off at the cap")
            << int(Gelbooru) << "a" << ListingFault::EndlessSpaces << QByteArray() << int(FailureKind::TooLarge)
            << 0 << "" << 1;
        QTest::newRow("a listing dripping below the minimum speed is retried, then fails")
            << int(Danbooru) << "a" << ListingFault::Drip << QByteArray() << int(FailureKind::TooSlow) << 0 << ""
            << 2;
        QTest::newRow("a reply that is not JSON says what it was")
            << int(Danbooru) << "a" << ListingFault::None << QByteArray("<b>maintenance</b>")
            << int(FailureKind::BadListing) << 0 << "" << 1;
    }

    void aListingThatCannotBeReadFailsWithItsKind()
    {
        QFETCH(int, service);
        QFETCH(QString, tags);
        QFETCH(ListingFault, fault);
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(int, requests);

        TestBoardOptions options;
        // The demand for a key applies only to rows without a fault or fixed reply, so that it
        // cannot hide the failure those rows are about.
        options.requireGelbooruKey = fault == ListingFault::None && reply.isEmpty();
        // Two tags pass and three do not, so "a b c" is refused while the single-tag rows are
        // unaffected.
        options.danbooruTagLimit = 2;
        options.listingFault = fault;
        TestBoardThread board(options);
        if (!reply.isEmpty())
            board->setListingReply(200, reply);
        DownloadSettings settings = fastSettings();
        settings.timeoutSeconds = 1;
        settings.retries = 1;
        DownloadEngine engine(settings);
        // Five pages are ordered although one failure is expected: the checks for a single failed
        // page and for the listing count show that a failed first page keeps the others from being
        // asked for.
        BatchOrder order = orderForThisRow(board, Service(service), 5);
        order.encodedTags = QString::fromStdString(encodeTags(tags));
        order.board.account.user = QStringLiteral("alice");
        order.board.account.apiKey = QStringLiteral("s3cret");
        const BatchRun run = runBatch(engine, order);

        QVERIFY(!run.summary.ok());
        QCOMPARE(run.summary.pagesFailed, 1);
        QCOMPARE(run.summary.saved, 0);
        QCOMPARE(run.pagesFailed.size(), 1);
        const Failure failure = run.pagesFailed.first();
        QVERIFY2(failure.kind == FailureKind(kind), shown(failure));
        QCOMPARE(failure.httpStatus, status);
        if (!detail.isEmpty())
            QCOMPARE(failure.detail, detail);
        // The text meant for the user must not carry the address of the listing.
        QVERIFY(!describeFailure(failure).contains(board.baseUrl()));
        QCOMPARE(listingRequests(board), requests);
        for (const auto &request : board->requests())
            QVERIFY2(!request.hasQueryItem(QStringLiteral("redirected")), qPrintable(request.target));
        // Nothing was saved, so no folder was made.
        QVERIFY(!QFileInfo::exists(order.folder));
    }

    void aListingRedirectWithinTheBoardIsFollowedWithTheCredentials()
    {
        TestBoardOptions options = boardOptions(3);
        options.listingFault = ListingFault::RedirectSameOrigin;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        // The redirect stays on the board's own origin, which is what permits the credentials to
        // go along. The row above with another origin expects a refusal instead.
        BatchOrder order = orderFor(board, Danbooru, QStringLiteral("moved"), 1);
        order.board.account.user = QStringLiteral("alice");
        order.board.account.apiKey = QStringLiteral("s3cret");
        const BatchRun run = runBatch(engine, order);
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 3);
        QStringList listings;
        for (const auto &request : board->requests()) {
            if (request.path == u"/posts.json") {
                listings << request.queryValue(QStringLiteral("redirected"));
                QCOMPARE(request.header("authorization"), QByteArray("Basic ") + QByteArray("alice:s3cret").toBase64());
            }
        }
        // Two listing requests: the first without the marker, the second with redirected=1 after
        // the redirect. Both went through the header check in the loop.
        QCOMPARE(listings, (QStringList{QString(), QStringLiteral("1")}));
    }

    void aBoardThatEchoesTheKeyHasItRemoved()
    {
        TestBoardThread board;
        board->setListingReply(403, R"({"message":"Invalid request page=dapi&api_key=topsecret&user_id=4242"})",
                               "application/json");
        DownloadEngine engine(fastSettings());
        BatchOrder order = orderFor(board, Gelbooru, QStringLiteral("echo"), 1);
        // Key and user are the same text the board's reply repeats. The start of the message has
        // to survive, so removing the whole reply would not pass either.
        order.board.account.apiKey = QStringLiteral("topsecret");
        order.board.account.user = QStringLiteral("4242");
        const BatchRun run = runBatch(engine, order);
        QCOMPARE(run.pagesFailed.size(), 1);
        const Failure failure = run.pagesFailed.first();
        QCOMPARE(failure.kind, FailureKind::BoardRefused);
        QVERIFY2(failure.detail.startsWith(u"Invalid request"), shown(failure));
        QVERIFY2(!failure.detail.contains(u"topsecret") && !failure.detail.contains(u"4242"), shown(failure));
    }

    void aListingThatFailsTwiceIsRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("a gateway error") << 502;
        QTest::newRow("a good status with the body cut off") << 0;
    }

    void aListingThatFailsTwiceIsRetried()
    {
        QFETCH(int, status);
        TestBoardThread board(boardOptions(4));
        // Status 0 asks the board for a good status with the body cut off instead of an error
        // status. Two failures and the good answer make the three requests expected.
        board->failNextListings(2, status);
        DownloadEngine engine(fastSettings());
        const BatchRun run = runBatch(engine, orderForThisRow(board));
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 4);
        QCOMPARE(listingRequests(board), 3);
    }

    void aSearchThatFindsNothingLeavesNoFolder()
    {
        TestBoardThread board(boardOptions(0));
        DownloadEngine engine(fastSettings());
        // An empty result is a success, not a failure, and the folder is made only when there is
        // something to put into it.
        const BatchOrder order = orderFor(board, Danbooru, QStringLiteral("nothing"), 3);
        const BatchRun run = runBatch(engine, order);
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.known, 0);
        QVERIFY(!QFileInfo::exists(order.folder));
    }

    void aFolderThatCannotBeMadeFetchesNothingAndSaysWhy_data()
    {
        QTest::addColumn<QString>("folder"); // inside the test's folder
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        // The path leads through blocker, which the test creates as a plain file, so the system
        // answers ENOTDIR. The expected detail is taken from strerror, so it follows the
        // platform's own wording.
        QTest::newRow("a file is in the way")
            << QStringLiteral("blocker/inside/") << int(FailureKind::FolderNotMade) << QString::fromLocal8Bit(std::strerror(ENOTDIR));
        // 300 characters in one name exceed the 255 that common file systems allow.
        QTest::newRow("a name too long for the file system")
            << QString(300, u'x') + u'/' << int(FailureKind::FolderNotMade) << QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
        // The detail is the link's target, not the link: it tells the user which place is missing.
        QTest::newRow("a link to a drive that is not plugged in")
            << QStringLiteral("unplugged/tags/") << int(FailureKind::BrokenLink) << m_dir.filePath(QStringLiteral("drive"));
    }

    void aFolderThatCannotBeMadeFetchesNothingAndSaysWhy()
    {
        QFETCH(QString, folder);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        TestBoardThread board;
        DownloadEngine engine(fastSettings());
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The test runs once per row in the same directory, and QFile::link does not replace an
        // existing name, so the link left by the previous row goes first.
        QFile::remove(m_dir.filePath(QStringLiteral("unplugged")));
        // The target "drive" is never created, which leaves the link dangling.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("drive")), m_dir.filePath(QStringLiteral("unplugged"))));
        BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("x"), 3);
        batch.folder = m_dir.filePath(folder);
        const BatchRun run = runBatch(engine, batch);
        QVERIFY(!run.summary.ok());
        QVERIFY(run.summary.failure);
        QCOMPARE(int(run.summary.failure->kind), kind);
        QCOMPARE(run.summary.failure->detail, detail);
        // The folder is tried before the first listing, so a batch with nowhere to write costs the
        // board no request.
        QVERIFY(board->requests().isEmpty());
    }

    void certificatesAreCheckedAgainstTheBoardsAuthority_data()
    {
        QTest::addColumn<bool>("knowsAuthority");
        QTest::newRow("with the board's authority as its CA file, listing and files are fetched") << true;
        QTest::newRow("without it the certificate is refused") << false;
    }

    void certificatesAreCheckedAgainstTheBoardsAuthority()
    {
        QFETCH(bool, knowsAuthority);
        TestBoardOptions options = boardOptions(2);
        options.tls = true;
        TestBoardThread board(options);
        QVERIFY(board.baseUrl().startsWith(u"https://"));
        DownloadEngine engine(fastSettings());
        BatchOrder order = orderForThisRow(board, Danbooru);
        // The authority is set on the order's board, so the same engine settings serve both rows.
        if (knowsAuthority)
            order.board.caFile = testing::TestBoard::tlsAuthorityFile();
        const BatchRun run = runBatch(engine, order);
        if (knowsAuthority) {
            QVERIFY(run.summary.ok());
            QCOMPARE(folderEntries(order.folder), (QStringList{QStringLiteral(" 0 1000.png"), QStringLiteral(" 1 1001.png")}));
        } else {
            QCOMPARE(run.pagesFailed.size(), 1);
            QVERIFY2(run.pagesFailed.first().kind == FailureKind::Tls, shown(run.pagesFailed.first()));
            // The handshake fails before HTTP begins, so the board records no request and no
            // header, credentials included, has left.
            QVERIFY(board->requests().isEmpty());
        }
    }

    void credentialsAreNotSentOverPlainHttpToAnotherMachine()
    {
        DownloadEngine engine(fastSettings());
        BatchOrder batch;
        // The address belongs to a block reserved for documentation. The order is refused before a
        // connection is tried, so the test needs no network and does not wait for a timeout.
        batch.board = testing::builtInBoard(Danbooru, QStringLiteral("http://192.0.2.1:9"));
        batch.board.account.user = QStringLiteral("alice");
        batch.board.account.apiKey = QStringLiteral("s3cret");
        batch.folder = m_dir.filePath(QStringLiteral("plain/"));
        const BatchRun run = runBatch(engine, batch);
        // The failure sits in the summary of the whole batch, not in a page, because no listing
        // was asked for.
        QVERIFY(run.summary.failure);
        QCOMPARE(run.summary.failure->kind, FailureKind::BadSettings);
        QVERIFY(!describeFailure(*run.summary.failure).contains(QStringLiteral("s3cret")));
        QVERIFY(!QFileInfo::exists(batch.folder));
    }

    void theProxyFromTheEnvironmentCarriesListingsAndFiles_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("http_proxy") << QByteArray("http_proxy");
        QTest::newRow("all_proxy") << QByteArray("all_proxy");
    }

    void theProxyFromTheEnvironmentCarriesListingsAndFiles()
    {
        QFETCH(QByteArray, variable);
        // The board's name resolves nowhere: only the proxy (the test board,
        // which serves requests in a proxy's absolute form) can reach it.
        const QString unreachable = QStringLiteral("http://board.kestrelpix-proxy-test.invalid");
        TestBoardOptions options = boardOptions(5);
        // Makes the board hand out file addresses under the unreachable name, so that the files,
        // too, can only come through the proxy.
        options.advertisedBase = unreachable;
        TestBoardThread board(options);
        // Whatever the machine running the tests has set must not decide it.
        std::vector<std::unique_ptr<EnvironmentVariable>> cleared;
        // The null QByteArray removes each variable. The no_proxy pair matters as well, since a
        // matching entry would make the request go round the proxy.
        for (const char *name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            cleared.push_back(std::make_unique<EnvironmentVariable>(name, QByteArray()));
        // Declared after the cleared variables and so destroyed before them: this one is undone
        // first, then the machine's own values return. The engine is created only once the
        // environment is in place.
        const EnvironmentVariable proxy(variable.constData(), board.baseUrl().toLatin1());
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderForThisRow(board);
        batch.board.host = unreachable;
        const BatchRun run = runBatch(engine, batch);

        QVERIFY2(run.summary.ok(), run.summary.failure ? qPrintable(describeFailure(*run.summary.failure)) : "");
        QCOMPARE(run.summary.saved, 5);
        const auto requests = board->requests();
        // One listing and five files. The Host header names the unreachable board, which shows
        // that each request was meant for it and merely passed through the proxy.
        QCOMPARE(requests.size(), 6);
        for (const auto &request : requests)
            QCOMPARE(request.header("host"), QByteArray("board.kestrelpix-proxy-test.invalid"));
    }

    void filesFasterThanTheDiskArriveWholeAtTheFirstTry()
    {
        // Loopback outruns hashing and writing, so transfers are held back
        // in libcurl while their blocks are written; every byte must still
        // arrive once, in order, and match the listed checksum at once.
        TestBoardOptions options;
        options.postCount = 6;
        // The odd 12345 bytes on top of 24 MiB keep the size from being a multiple of any
        // power-of-two block, so a short last piece has to be written as well.
        options.minSize = options.maxSize = 24 * 1024 * 1024 + 12345;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("fast"), 1);
        const BatchRun run = runBatch(engine, batch);

        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 6);
        // Six requests for six files: a checksum mismatch that a retry repaired would show up as a
        // seventh.
        QCOMPARE(testing::fileRequests(board), 6);
        for (int index = 0; index < 6; ++index) {
            const qint64 id = 1000 + index;
            QCOMPARE(readFile(batch.folder + QStringLiteral(" %1 %2.png").arg(index).arg(id)),
                     testing::TestBoard::fileBody(id, board->fileSize(id)));
        }
    }

    void abortingMidBatchLeavesNoPartialFile()
    {
        TestBoardOptions options;
        options.postCount = 6;
        // At 512 KiB a second a 4 MiB file takes eight seconds, which leaves ample time to abort
        // while the transfers are under way.
        options.minSize = options.maxSize = 4 * 1024 * 1024;
        options.rateBytesPerSecond = 512 * 1024;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        QSignalSpy progress(&engine, &DownloadEngine::progress);
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("slow"), 1);
        engine.startBatch(batch);
        // Past the first gathered write, so that temporary files exist.
        QTRY_VERIFY_WITH_TIMEOUT(!folderEntries(batch.folder).isEmpty(), 20000);
        // Transfers still open and bytes already counted show that the abort below strikes in the
        // middle of the work.
        QVERIFY(engine.activeTransfers() > 0);
        QVERIFY(!progress.isEmpty() && progress.last().first().value<BatchProgress>().bytes > 0);
        engine.abortAll();
        // Called from outside a signal, abortAll ends the batch before it returns: the spy holds
        // the result without any turn of the event loop, and the temporary files are gone by then.
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<BatchSummary>().aborted);
        QCOMPARE(engine.activeTransfers(), 0);
        QCOMPARE(folderEntries(batch.folder), QStringList());
    }
};

// Supplies main with a QCoreApplication, so the tests have an event loop for signals and timers
// but need no display.
QTEST_GUILESS_MAIN(TestDownloadEngine)
#include "tst_downloadengine.moc"
