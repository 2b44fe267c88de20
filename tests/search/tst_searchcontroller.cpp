/*
 * Drives a SearchController through its public calls, against a local test board, and checks which
 * searches start, in which order, and what the totals say. Controlled wraps the controller and
 * turns its signals into a list of events; a test starts a sequence, runs the event loop in
 * waitForTotals until the sum has arrived, and then compares events, totals and folders. The first
 * test needs no board, as it only looks at the order made from a saved search. Settings and
 * downloads go below a folder named after the running test.
 */
#include "batchtesting.h"
#include "search/postfilter.h"
#include "search/searchcontroller.h"
#include "testboards.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets ExistingFiles be a column of a test table. The macro has to stand outside any namespace and
// before the type is first used in addColumn.
Q_DECLARE_METATYPE(kestrelpix::ExistingFiles)

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::BuiltIn;
using kestrelpix::testing::Danbooru;
using kestrelpix::testing::Gelbooru;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::fastSettings;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

// A post whose file takes seconds to arrive, so that its batch is still
// running when the test acts.
nlohmann::json slowPost(int id)
{
    // 4194304 bytes at 262144 a second take 16 seconds.
    return {{"id", id}, {"file_url", "{base}/files/" + std::to_string(id) + ".png?size=4194304&rate=262144"}};
}

// The limit is text, as in a saved search: "20" for Danbooru, while Gelbooru's is left empty.
SavedSearch searchFor(BuiltIn board, const QString &tags, const QString &basePath, int pages = 1)
{
    SavedSearch search;
    search.board = board == Danbooru ? u"danbooru"_s : u"gelbooru"_s;
    search.tags = tags;
    search.basePath = basePath;
    search.pages = pages;
    search.limit = board == Danbooru ? u"20"_s : QString();
    return search;
}

// The controller on the test board, and everything it reported, in order.
struct Controlled {
    std::unique_ptr<SearchController> controller;
    QStringList events;
    QList<int> batchesAtStart; // batches running as each started
    // Empty until the sequence reports its end, which is what waitForTotals waits for.
    std::optional<SearchTotals> totals;

    // The address is copied into the settings function, so the function does not refer back to the
    // board object. The slots hold this, so a Controlled has to stay where it was made and must
    // not be moved.
    Controlled(const TestBoardThread &board, const QString &settingsFile)
        : controller(std::make_unique<SearchController>(fastSettings(), settingsFile, [url = board.baseUrl()] {
            SettingsResult settings;
            settings.settings.boards = {testing::builtInBoard(Gelbooru, url), testing::builtInBoard(Danbooru, url)};
            return settings;
        }))
    {
        SearchController *c = controller.get();
        // An event is the outcome followed by the tags, such as "started first", so tests give
        // each search tags that tell it apart.
        const auto tell = [this](const QString &what, const SearchRun &run) {
            events << QStringLiteral("%1 %2").arg(what, run.search.tags);
        };
        // The controller is also the context object of these connections, so they end with it.
        QObject::connect(c, &SearchController::searchStarted, c, [this, c, tell](const SearchRun &run) {
            batchesAtStart << c->runningBatches();
            tell(u"started"_s, run);
        });
        QObject::connect(c, &SearchController::endedBeforeStart, c,
                         [tell](const SearchRun &run, const BatchSummary &) { tell(u"not made"_s, run); });
        QObject::connect(c, &SearchController::alreadyRunning, c,
                         [tell](const SearchRun &run) { tell(u"already running"_s, run); });
        QObject::connect(c, &SearchController::dropped, c, [tell](const SearchRun &run) { tell(u"dropped"_s, run); });
        QObject::connect(c, &SearchController::batchFinished, c,
                         [tell](const SearchRun &run, const BatchSummary &) { tell(u"finished"_s, run); });
        QObject::connect(c, &SearchController::sequenceFinished, c,
                         [this](const SearchTotals &sum) { totals = sum; });
    }

    // Runs the event loop, without which the batches would not get on, and gives up after 60
    // seconds with false.
    bool waitForTotals() { return QTest::qWaitFor([this] { return totals.has_value(); }, 60000); }
};

} // namespace

class SearchControllerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A test without a table has no data tag, so its path simply ends in the dash. Nothing is
    // created here; a test that needs the folder beforehand makes it itself.
    QString base() const
    {
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                              + QString::fromLatin1(QTest::currentDataTag()));
    }

private slots:
    void theChoicesAboutFilesThereReachTheOrder_data()
    {
        QTest::addColumn<ExistingFiles>("existing");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QList<bool>>("order"); // skipExisting, newOnly, verify

        // The three values given to from() are skip, new-only and verify, in the same order as the
        // expected list.
        QTest::newRow("skipping alone") << ExistingFiles::from(true, false, false) << false
                                        << QList<bool>{true, false, false};
        // New-only and verify only make sense for files that are kept, so with skipping off both
        // are dropped, though they were asked for.
        QTest::newRow("fetching everything again leaves new-only and verify out")
            << ExistingFiles::from(false, true, true) << false << QList<bool>{false, false, false};
        QTest::newRow("new-only and verify go together") << ExistingFiles::from(true, true, true) << false
                                                         << QList<bool>{true, true, true};
        // forUpdate turns skipping and new-only on whatever the search was saved with, but does
        // not add verify.
        QTest::newRow("an update stops at the known posts of a search saved to fetch all")
            << ExistingFiles::from(false, false, false) << true << QList<bool>{true, true, false};
        QTest::newRow("an update keeps the verify a search was saved with")
            << ExistingFiles::from(true, false, true) << true << QList<bool>{true, true, true};
    }

    void theChoicesAboutFilesThereReachTheOrder()
    {
        QFETCH(ExistingFiles, existing);
        QFETCH(bool, update);
        QFETCH(QList<bool>, order);
        SavedSearch search = searchFor(Danbooru, u"kestrel"_s, u"/pictures"_s);
        search.existing = existing;
        if (update)
            search = SearchController::forUpdate(search, false);
        const BatchOrder made = SearchController::orderFor(search, testing::builtInBoard(Danbooru));
        QCOMPARE((QList<bool>{made.skipExisting, made.newOnly, made.verify}), order);
        // The limit "20" of the search has become a number.
        QCOMPARE(made.postsPerPage, 20);
        QCOMPARE(made.folder, search.folder());
    }

    void searchesRunOneAfterAnotherWithOneTotal()
    {
        TestBoardOptions options;
        options.postCount = 3;
        TestBoardThread board(options);
        Controlled c(board, base() + u"/kestrelpix.ini"_s);
        // A plain file where a parent folder is expected: nothing can be created below it, so the
        // second search ends before it starts, whatever the user's permissions.
        QFile blocker(base() + u"/blocker"_s);
        QVERIFY(QDir().mkpath(base()) && blocker.open(QIODevice::WriteOnly));
        blocker.close();

        c.controller->runOneAfterAnother({searchFor(Gelbooru, u"first"_s, base()),
                                          searchFor(Gelbooru, u"unmade"_s, blocker.fileName() + u"/inside"_s),
                                          searchFor(Danbooru, u"third"_s, base())});
        // The sequence counts as active as soon as the call returns, before any batch has
        // finished.
        QVERIFY(c.controller->sequenceActive());
        QVERIFY(c.waitForTotals());
        QCOMPARE(c.events, (QStringList{u"started first"_s, u"finished first"_s, u"not made unmade"_s,
                                        u"started third"_s, u"finished third"_s}));
        // One entry for each search that started, both 1: the third began only when the first was
        // no longer running. The unmade one adds no entry.
        QCOMPARE(c.batchesAtStart, (QList<int>{1, 1}));
        QCOMPARE(c.totals->searches, 3);
        QCOMPARE(c.totals->searchesOk, 2);
        // Three posts from each of the two searches that ran; the unmade one adds nothing but
        // still counts among the three searches.
        QCOMPARE(c.totals->saved, 6);
        QCOMPARE(c.totals->known, 6);
        QVERIFY(!c.totals->stopped);
        QVERIFY(!c.controller->sequenceActive());
        QCOMPARE(folderEntries(base() + u"/third/"_s).size(), 3);
    }

    // An update applies the blacklist, the saved search's own rules and the
    // words past the board's tag limit together, as a single run does; a
    // search whose own rule is broken does not start.
    void aSavedSearchsOwnRulesFilterItsUpdate()
    {
        TestBoardOptions options;
        options.searchPosts = true;
        std::vector<nlohmann::json> posts;
        for (const auto &[id, tags] : std::initializer_list<std::pair<int, const char *>>{
                 {1, "kestrel sky"}, {2, "kestrel sky comic"}, {3, "kestrel sky photo"}, {4, "kestrel sky feet"},
                 {5, "kestrel"}}) {
            posts.push_back({{"id", id}, {"file_url", "{base}/files/" + std::to_string(id) + ".png"},
                             {"tag_string", tags}, {"rating", "g"}});
        }
        options.posts = posts;
        // Two words reach the board, "kestrel" and "sky"; "-photo" is over the limit and has to be
        // applied here.
        options.danbooruTagLimit = 2;
        TestBoardThread board(options);
        Controlled c(board, base() + u"/kestrelpix.ini"_s);
        // Supplies the blacklist only. The search's own rule and the word over the limit have to
        // be added to it by the controller, which the three different reasons below show.
        c.controller->setScreenSource([](const SavedSearch &, QString *) {
            auto blacklist = std::make_shared<BatchFilter>();
            blacklist->blacklist = PostFilter::parse(u"comic"_s).filter;
            return std::shared_ptr<const PostScreen>(blacklist);
        });
        QStringList reasons;
        QObject::connect(c.controller.get(), &SearchController::postFiltered, c.controller.get(),
                         [&reasons](int, int, int, const QString &id, const QString &reason) {
                             reasons << id + u": "_s + reason;
                         });
        SavedSearch search = searchFor(Danbooru, u"kestrel sky -photo"_s, base());
        search.rules = u"feet\n"_s;
        // An empty string means that the search was saved; otherwise the text says what went
        // wrong.
        QCOMPARE(c.controller->save(search), QString());
        const SavedSearchList saved = c.controller->savedSearches();
        QCOMPARE(saved.searches.value(0).rules, u"feet\n"_s);

        SavedSearch broken = searchFor(Danbooru, u"kestrel"_s, base() + u"/broken"_s);
        // "lots" is no number, so this rule cannot be read.
        broken.rules = u"score:<lots"_s;
        // The update is made from the search as read back from the settings, so its rules must
        // have survived the saving.
        c.controller->runOneAfterAnother({SearchController::forUpdate(saved.searches.first(), false), broken});
        QVERIFY(c.waitForTotals());
        QCOMPARE(c.events, (QStringList{u"started kestrel sky -photo"_s, u"finished kestrel sky -photo"_s,
                                        u"not made kestrel"_s}));
        // Sorted so that the check does not depend on the order in which the posts were filtered.
        reasons.sort();
        QCOMPARE(reasons, (QStringList{u"2: blacklisted: “comic”"_s, u"3: does not match “-photo”"_s,
                                       u"4: left out by the search's rule “feet”"_s}));
        // Post 5 lacks "sky" and is not listed by the board, 2, 3 and 4 are filtered out, and 1
        // remains.
        QCOMPARE(c.totals->saved, 1);
        QCOMPARE(folderEntries(saved.searches.first().folder()), QStringList{u" 0 1.png"_s});
        // The broken rule is noticed before the folder of the search is made.
        QVERIFY(!QFileInfo::exists(base() + u"/broken"_s));
    }

    void aSearchAlreadyRunningIsLeftOutAndStopDropsTheRest()
    {
        TestBoardThread board;
        // The files have to be slow: the first search must still be running when the sequence
        // reaches it, and both batches when stop is called.
        board->setPosts({slowPost(1), slowPost(2)});
        Controlled c(board, base() + u"/kestrelpix.ini"_s);
        const SavedSearch running = searchFor(Gelbooru, u"slow"_s, base());
        QVERIFY(c.controller->start(running) > 0);
        QVERIFY(c.controller->isRunning(running));

        c.controller->runOneAfterAnother({running, searchFor(Gelbooru, u"second"_s, base()),
                                          searchFor(Gelbooru, u"third"_s, base())});
        // The batch started on its own and "second" now run side by side. Waiting for both makes
        // sure that stop finds "third" still queued.
        QVERIFY(QTest::qWaitFor([&c] { return c.controller->runningBatches() == 2; }, 10000));
        c.controller->stop();
        QVERIFY(c.waitForTotals());
        QCOMPARE(c.events.mid(0, 3), (QStringList{u"started slow"_s, u"already running slow"_s, u"started second"_s}));
        // The waiting search is reported as dropped before either running batch reports its end.
        QCOMPARE(c.events.mid(3, 1), QStringList{u"dropped third"_s});
        // The two batches may end in either order, so only the number of events is checked.
        QCOMPARE(c.events.size(), 6); // both running batches finished, stopped
        QVERIFY(c.totals->stopped);
        // A batch that was stopped does not count as a search that went well.
        QCOMPARE(c.totals->searchesOk, 0);
        QCOMPARE(c.controller->runningBatches(), 0);
    }

    void savedSearchesAreKeptReplacedAndRemoved()
    {
        TestBoardThread board;
        // The config folder does not exist yet, so the first save has to create it.
        const QString file = base() + u"/config/kestrelpix.ini"_s;
        Controlled c(board, file);
        SavedSearch kestrel = searchFor(Gelbooru, u"kestrel"_s, u"/pictures"_s);
        const SavedSearch merlin = searchFor(Danbooru, u"merlin"_s, u"/pictures"_s);
        QCOMPARE(c.controller->save(kestrel), QString());
        QCOMPARE(c.controller->save(merlin), QString());
        // Other pages do not make it another search: saving replaces the entry in its place, ahead
        // of merlin, and adds no second one.
        kestrel.pages = 5;
        QCOMPARE(c.controller->save(kestrel), QString());
        QCOMPARE(c.controller->savedSearches().searches, (QList<SavedSearch>{kestrel, merlin}));
        QCOMPARE(c.controller->remove(kestrel), QString());
        QCOMPARE(c.controller->savedSearches().searches, QList<SavedSearch>{merlin});

        // An entry that cannot be read is not written over.
        QFile settings(file);
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The form QSettings gives an array: its size, then entries numbered from 1. The board
        // "nowhere" is none of the two the controller knows, so the entry cannot be read.
        settings.write("[searches]\nsize=1\n1\\board=nowhere\n1\\folder=/x\n1\\pages=1\n");
        settings.close();
        const QByteArray before = readFile(file);
        const QString refused = c.controller->save(kestrel);
        QVERIFY2(refused.startsWith(u"The search was not saved, as the saved searches could not all be read: "_s),
                 qPrintable(refused));
        // The bytes are compared, as even a rewrite that kept the other entries would lose the
        // unreadable one.
        QCOMPARE(readFile(file), before);
    }
};

QTEST_MAIN(SearchControllerTest)
#include "tst_searchcontroller.moc"
