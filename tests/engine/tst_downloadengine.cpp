#include "engine/downloadengine.h"
#include "search/tagrewriting.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace kestrelpix;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

struct BatchRun {
    BatchSummary summary;
    QList<QList<QVariant>> pagesDone;
    QList<QList<QVariant>> pagesFailed;
    QList<QList<QVariant>> postsFailed;
};

BatchRun runBatch(DownloadEngine &engine, const BatchOrder &order, int timeoutMs = 30000)
{
    QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
    QSignalSpy pageDone(&engine, &DownloadEngine::pageDone);
    QSignalSpy pageFailed(&engine, &DownloadEngine::pageFailed);
    QSignalSpy postFailed(&engine, &DownloadEngine::postFailed);
    const int id = engine.startBatch(order);
    BatchRun run;
    if (!finished.wait(timeoutMs)) {
        qWarning("batch %d did not finish", id);
        return run;
    }
    run.summary = finished.first().first().value<BatchSummary>();
    run.pagesDone = pageDone;
    run.pagesFailed = pageFailed;
    run.postsFailed = postFailed;
    return run;
}

TestBoardOptions boardOptions(int posts, int latencyMs = 0)
{
    TestBoardOptions options;
    options.postCount = posts;
    options.latencyMs = latencyMs;
    return options;
}

DownloadSettings fastSettings(int jobs = 6)
{
    DownloadSettings settings;
    settings.jobs = jobs;
    settings.timeoutSeconds = 2;
    settings.retries = 3;
    settings.retryBaseDelayMs = 20;
    return settings;
}

} // namespace

class TestDownloadEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    BatchOrder orderFor(const TestBoardThread &board, Service service, const QString &tags, int pages,
                   const QString &subfolder = QStringLiteral("base")) const
    {
        BatchOrder order;
        order.service = service;
        order.board.gelbooruHost = board.baseUrl();
        order.board.danbooruHost = board.baseUrl();
        order.encodedTags = QString::fromStdString(encodeTags(tags));
        order.pageCount = pages;
        order.folder = buildFolderPath(m_dir.filePath(subfolder), order.encodedTags);
        return order;
    }

    static nlohmann::json post(qint64 id, const QString &fileUrl)
    {
        return {{"id", id}, {"file_url", fileUrl.toStdString()}};
    }

private slots:
    void gelbooruBatchWritesEveryFileUnderItsPageIndex()
    {
        TestBoardThread board(boardOptions(130));
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("kestrel rating:safe"), 5);
        const BatchRun run = runBatch(engine, batch);

        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 130);
        QCOMPARE(run.summary.known, 130);
        QVERIFY(batch.folder.endsWith(QStringLiteral("kestrel rating safe/")));

        // Page 1 holds posts 0..99, page 2 the next 30; indices restart per page.
        const QStringList names = folderEntries(batch.folder);
        QCOMPARE(names.size(), 130);
        for (const auto &[index, id] : {std::pair{0, 1000}, {99, 1099}, {0, 1100}, {29, 1129}}) {
            const QString path = batch.folder + QStringLiteral(" %1 %2.png").arg(index).arg(id);
            QCOMPARE(readFile(path), testing::TestBoard::fileBody(id, board->fileSize(id)));
        }

        // pid is 0-based: page 2 asks for pid=1, and nothing past the empty page 3.
        QStringList pids;
        for (const auto &request : board->requests()) {
            if (request.path == u"/index.php") {
                pids << (request.hasQueryItem(QStringLiteral("pid")) ? request.queryValue(QStringLiteral("pid"))
                                                                      : QStringLiteral("-"));
                QCOMPARE(request.queryValue(QStringLiteral("tags")), QStringLiteral("kestrel rating:safe"));
            }
            QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0"));
        }
        // Page 3 (pid 2) is the empty one; at most the page after it was already asked for.
        pids.sort();
        QVERIFY2(pids.size() == 3 || pids.size() == 4, qPrintable(pids.join(u',')));
        QCOMPARE(pids.mid(0, 3), (QStringList{QStringLiteral("-"), QStringLiteral("1"), QStringLiteral("2")}));
    }

    void danbooruBatchSendsLimitAndAuthorization()
    {
        TestBoardThread board(boardOptions(12));
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("don't"), 10);
        batch.limit = QStringLiteral("5");
        batch.board.danbooruLogin = QStringLiteral("alice");
        batch.board.danbooruApiKey = QStringLiteral("s3cret");
        const BatchRun run = runBatch(engine, batch);

        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 12);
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
                QVERIFY(!request.target.contains(u"s3cret"));
                QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0 (user alice)"));
            } else {
                // The file host is told neither the account's key nor its name.
                QVERIFY(request.header("authorization").isEmpty());
                QCOMPARE(request.header("user-agent"), QByteArray("Kestrelpix/1.0"));
            }
        }
        pages.sort();
        // Pages 1..3 hold posts; page 4 is empty; at most page 5 was asked for alongside it.
        QVERIFY2(pages.size() == 4 || pages.size() == 5, qPrintable(pages.join(u',')));
        QCOMPARE(pages.mid(0, 4), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    }

    void aLargePageCountOnASmallSearchStopsAfterTheEmptyPage()
    {
        TestBoardThread board(boardOptions(3));
        DownloadEngine engine(fastSettings());
        BatchOrder batch = orderFor(board, Danbooru, QStringLiteral("few"), 100000);
        batch.limit = QStringLiteral("3");
        const BatchRun run = runBatch(engine, batch);
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 3);
        int listings = 0;
        for (const auto &request : board->requests())
            listings += request.path == u"/posts.json";
        QVERIFY2(listings <= 3, qPrintable(QString::number(listings)));
    }

    void eachPostEndsSavedOrFailedWithAReason_data()
    {
        QTest::addColumn<QString>("fileUrl");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("savedAs"); // empty: not saved
        QTest::addColumn<QString>("reason");

        QTest::newRow("a plain file is saved") << "{base}/files/7.jpg" << 7LL << " 0 7.jpg" << "";
        QTest::newRow("404 fails without a file") << "{base}/files/7.png?status=404" << 7LL << "" << "HTTP 404";
        QTest::newRow("503 twice then success is saved")
            << "{base}/files/7.png?flaky=2" << 7LL << " 0 7.png" << "";
        QTest::newRow("429 with Retry-After then success is saved")
            << "{base}/files/7.png?flaky=1&status429=1&retryafter=0" << 7LL << " 0 7.png" << "";
        QTest::newRow("503 past every retry fails") << "{base}/files/7.png?flaky=9" << 7LL << "" << "HTTP 503";
        QTest::newRow("a stalled body times out") << "{base}/files/7.png?stall=1" << 7LL << "" << "no data";
        QTest::newRow("a body cut short fails") << "{base}/files/7.png?cut=1" << 7LL << "" << "incomplete";
        QTest::newRow("a redirect is followed") << "{base}/files/7.gif?redirect=2" << 7LL << " 0 7.gif" << "";
        QTest::newRow("a redirect to a silent address times out")
            << "{base}/files/7.png?redirect=1&delay=20000" << 7LL << "" << "no data";
        QTest::newRow("a redirect loop ends") << "{base}/files/7.png?redirect=11" << 7LL << "" << "too many redirects";
        QTest::newRow("a redirect to ftp fails")
            << "{base}/files/7.png?redirectscheme=ftp" << 7LL << "" << "unsupported address";
        QTest::newRow("an address without extension takes the content type's")
            << "{base}/files/7?type=video/webm" << 7LL << " 0 7.webm" << "";
        QTest::newRow("a site-relative address is fetched from the board") << "/files/7.png" << 7LL << " 0 7.png" << "";
        QTest::newRow("a file address outside http is refused")
            << "file:///etc/passwd" << 7LL << "" << "unsupported address";
        QTest::newRow("a hostile id is refused") << "{base}/files/7.png" << -1LL << "" << "invalid id";
    }

    void eachPostEndsSavedOrFailedWithAReason()
    {
        QFETCH(QString, fileUrl);
        QFETCH(qint64, id);
        QFETCH(QString, savedAs);
        QFETCH(QString, reason);

        TestBoardThread board;
        nlohmann::json record = post(id, fileUrl);
        if (id < 0)
            record["id"] = "../../escape";
        board->setPosts({record});
        DownloadSettings settings = fastSettings();
        settings.timeoutSeconds = 1;
        if (fileUrl.contains(u"flaky=9") || fileUrl.contains(u"cut=1"))
            settings.retries = 1;
        if (fileUrl.contains(u"stall") || fileUrl.contains(u"delay"))
            settings.retries = 0;
        DownloadEngine engine(settings);
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("t"), 1, QString::fromLatin1(QTest::currentDataTag()));
        const BatchRun run = runBatch(engine, batch);

        const QStringList left = folderEntries(batch.folder);
        if (savedAs.isEmpty()) {
            QCOMPARE(run.summary.saved, 0);
            QCOMPARE(run.summary.failed, 1);
            QCOMPARE(run.postsFailed.size(), 1);
            const QString got = run.postsFailed.first().at(4).toString();
            QVERIFY2(got.contains(reason), qPrintable(got));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(u',')));
            QCOMPARE(run.pagesDone.first().at(4).toString(), got);
        } else {
            QVERIFY(run.summary.ok());
            QCOMPARE(left, QStringList{savedAs});
            QCOMPARE(readFile(batch.folder + savedAs), testing::TestBoard::fileBody(7, board->fileSize(7)));
        }
    }

    void aFailedTransferLeavesAnExistingFileAloneAndASuccessReplacesIt()
    {
        TestBoardThread board;
        DownloadEngine engine(fastSettings());
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("keep"), 1);
        QVERIFY(QDir().mkpath(batch.folder));
        const QString path = batch.folder + QStringLiteral(" 0 5.png");
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier good file");
        }

        board->setPosts({post(5, QStringLiteral("{base}/files/5.png?cut=1"))});
        QCOMPARE(runBatch(engine, batch).summary.failed, 1);
        QCOMPARE(readFile(path), QByteArray("an earlier good file"));
        QCOMPARE(folderEntries(batch.folder), QStringList{QStringLiteral(" 0 5.png")});

        board->setPosts({post(5, QStringLiteral("{base}/files/5.png"))});
        QVERIFY(runBatch(engine, batch).summary.ok());
        QCOMPARE(readFile(path), testing::TestBoard::fileBody(5, board->fileSize(5)));
    }

    void neverMoreThanJobsTransfersAtOnce()
    {
        TestBoardThread board(boardOptions(24, 30));
        DownloadEngine engine(fastSettings(3));
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("many"), 1));
        QVERIFY(run.summary.ok());
        QCOMPARE(board->maxFilesInFlight(), 3);
    }

    void moreJobsThanOneHostsConnectionsNeverTimeOutWhileWaiting()
    {
        // Twelve jobs against one host: only six connections exist, so half
        // the files wait; the wait must not count as a silent transfer.
        TestBoardOptions options = boardOptions(24);
        options.minSize = options.maxSize = 64 * 1024;
        options.rateBytesPerSecond = 48 * 1024;
        TestBoardThread board(options);
        DownloadSettings settings = fastSettings(12);
        settings.timeoutSeconds = 1;
        settings.retries = 0;
        DownloadEngine engine(settings);
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("queue"), 1));
        QCOMPARE(run.summary.failed, 0);
        QCOMPARE(run.summary.saved, 24);
    }

    void aListenerMayStopEverythingFromAnySignal()
    {
        TestBoardThread board;
        board->setPosts({post(1, QStringLiteral("{base}/files/1.png?status=404")),
                         post(2, QStringLiteral("{base}/files/2.png")), post(3, QStringLiteral("nowhere:x"))});
        DownloadEngine engine(fastSettings());
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        connect(&engine, &DownloadEngine::postFailed, &engine, &DownloadEngine::abortAll);
        engine.startBatch(orderFor(board, Gelbooru, QStringLiteral("stop"), 3));
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().value<BatchSummary>().aborted);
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
        second.limit = QStringLiteral("10");
        engine.startBatch(first);
        engine.startBatch(second);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        for (const auto &arguments : std::as_const(finished))
            QVERIFY(arguments.first().value<BatchSummary>().ok());
        QCOMPARE(folderEntries(first.folder).size(), 15);
        QCOMPARE(folderEntries(second.folder).size(), 15);
        QVERIFY(QFile::exists(first.folder + QStringLiteral(" 14 1014.png")));
        QVERIFY(QFile::exists(second.folder + QStringLiteral(" 4 1014.png")));
    }

    void aRefusedListingSaysWhyInPlainWords_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Gelbooru without a key") << int(Gelbooru) << "a" << "401";
        QTest::newRow("Danbooru with too many tags")
            << int(Danbooru) << "a b c" << "You cannot search for more than 2 tags at a time.";
    }

    void aRefusedListingSaysWhyInPlainWords()
    {
        QFETCH(int, service);
        QFETCH(QString, tags);
        QFETCH(QString, expected);
        TestBoardOptions options;
        options.requireGelbooruKey = true;
        options.danbooruTagLimit = 2;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        const BatchRun run = runBatch(engine, orderFor(board, Service(service), tags, 5, QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(!run.summary.ok());
        QCOMPARE(run.summary.pagesFailed, 1);
        QCOMPARE(run.summary.saved, 0);
        QCOMPARE(run.pagesFailed.size(), 1);
        const QString message = run.pagesFailed.first().at(2).toString();
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY(!message.contains(board.baseUrl()));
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
        board->failNextListings(2, status);
        DownloadEngine engine(fastSettings());
        const BatchRun run = runBatch(engine, orderFor(board, Gelbooru, QStringLiteral("again"), 1, QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(run.summary.ok());
        QCOMPARE(run.summary.saved, 4);
    }

    void aFolderThatCannotBeMadeFetchesNothing()
    {
        TestBoardThread board;
        DownloadEngine engine(fastSettings());
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("x"), 3);
        batch.folder = m_dir.filePath(QStringLiteral("blocker/inside/"));
        const BatchRun run = runBatch(engine, batch);
        QVERIFY(!run.summary.ok());
        QVERIFY(run.summary.error.contains(QStringLiteral("could not create the folder")));
        QVERIFY(board->requests().isEmpty());
    }

    void credentialsAreNotSentOverPlainHttpToAnotherMachine()
    {
        DownloadEngine engine(fastSettings());
        BatchOrder batch;
        batch.service = Danbooru;
        batch.board.danbooruHost = QStringLiteral("http://192.0.2.1:9");
        batch.board.danbooruLogin = QStringLiteral("alice");
        batch.board.danbooruApiKey = QStringLiteral("s3cret");
        batch.folder = m_dir.filePath(QStringLiteral("plain/"));
        const BatchRun run = runBatch(engine, batch);
        QCOMPARE(run.pagesFailed.size(), 1);
        const QString message = run.pagesFailed.first().at(2).toString();
        QVERIFY2(message.contains(QStringLiteral("HTTPS")), qPrintable(message));
        QVERIFY(!message.contains(QStringLiteral("s3cret")));
    }

    void abortingMidBatchLeavesNoPartialFile()
    {
        TestBoardOptions options;
        options.postCount = 6;
        options.minSize = options.maxSize = 4 * 1024 * 1024;
        options.rateBytesPerSecond = 512 * 1024;
        TestBoardThread board(options);
        DownloadEngine engine(fastSettings());
        QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
        QSignalSpy progress(&engine, &DownloadEngine::progress);
        const BatchOrder batch = orderFor(board, Gelbooru, QStringLiteral("slow"), 1);
        engine.startBatch(batch);
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().first().value<BatchProgress>().bytes > 0, 10000);
        QVERIFY(engine.activeTransfers() > 0);
        engine.abortAll();
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<BatchSummary>().aborted);
        QCOMPARE(engine.activeTransfers(), 0);
        QCOMPARE(folderEntries(batch.folder), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDownloadEngine)
#include "tst_downloadengine.moc"
