#include "board/boardsettings.h"
#include "search/savedsearches.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kestrelpix::SavedSearch)

namespace {

SavedSearch gelbooruSearch()
{
    SavedSearch search;
    search.board = u"gelbooru"_s;
    search.tags = u"cat rating:safe"_s;
    search.basePath = u"/pictures/boards/"_s;
    search.pages = 5;
    return search;
}

SavedSearch danbooruSearch()
{
    SavedSearch search;
    search.board = u"danbooru"_s;
    search.tags = u"don't, \"quoted\" a=b;c #x 東方 [s] %41\\"_s;
    search.basePath = u"/pictures/dan"_s;
    search.pages = 12;
    search.limit = u"200"_s;
    search.existing = ExistingFiles::from(true, true, true);
    search.rules = u"comic english\n~a ~b, \"c\"\n"_s;
    return search;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QProcessEnvironment configEnvironment(const QString &path)
{
    QProcessEnvironment env;
    env.insert(u"KESTRELPIX_CONFIG"_s, path);
    return env;
}

} // namespace

class TestSavedSearches : public QObject
{
    Q_OBJECT

private slots:
    void searchesComeBackAsTheyWereSaved()
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"new folder/kestrelpix.ini"_s);
        SavedSearches saved(path);
        QCOMPARE(saved.load(), QString()); // no file yet: no searches, no problem
        QVERIFY(saved.searches().isEmpty());
        saved.add(gelbooruSearch());
        saved.add(danbooruSearch());
        QCOMPARE(saved.save(), QString());
#ifdef Q_OS_UNIX
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
#endif

        SavedSearches again(path);
        QCOMPARE(again.load(), QString());
        QCOMPARE(again.searches().size(), 2);
        QVERIFY(again.searches().at(0) == gelbooruSearch());
        QVERIFY(again.searches().at(1) == danbooruSearch());
        QCOMPARE(again.searches().at(0).folder(), u"/pictures/boards/cat rating safe/"_s);
    }

    void whatARunFoundIsKeptWithTheSearch()
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"kestrelpix.ini"_s);
        const QDateTime first(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        SavedSearches saved(path);
        saved.add(gelbooruSearch());
        saved.add(danbooruSearch());
        QVERIFY(saved.recordRun(danbooruSearch(), first, 0, 2, true));
        QVERIFY(saved.recordRun(danbooruSearch(), first.addSecs(3600), 0, 0, true));
        QVERIFY(!saved.recordRun(SavedSearch{}, first, 1, 0, true)); // not a saved search
        QCOMPARE(saved.save(), QString());

        SavedSearches again(path);
        QCOMPARE(again.load(), QString());
        QCOMPARE(again.searches().at(0).lastRun, CheckRecord{});
        QCOMPARE(again.searches().at(1).lastRun, (CheckRecord{first.addSecs(3600), 2, 0, 0, true}));

        // Saved again with other options, it keeps what its runs found;
        // removing it leaves the other as it was.
        SavedSearch changed = danbooruSearch();
        changed.pages = 2;
        again.add(changed);
        QCOMPARE(again.searches().at(1).pages, 2);
        QCOMPARE(again.searches().at(1).lastRun.emptyChecks, 2);
        QVERIFY(again.removeAt(0));
        QVERIFY(!again.removeAt(5));
        QCOMPARE(again.searches().size(), 1);
        QCOMPARE(again.searches().at(0).tags, danbooruSearch().tags);
    }

    void savingKeepsEveryOtherSetting()
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"kestrelpix.ini"_s);
        QVERIFY(writeFile(path, "; the user's own notes\n"
                                "[gelbooru]\nhost=http://127.0.0.1:5000/booru\nuser_id=42\napi_key=ab,cd\n"
                                "[danbooru]\nlogin=alice\napi_key=\"k=1 #2\"\n"
                                "[downloads]\njobs=4\ntimeout=90\nretries=0\n"
                                "[searches]\n1\\board=gelbooru\n1\\tags=old\n1\\folder=/old\n1\\pages=1\nsize=1\n"));
        const SettingsResult before = loadSettings(configEnvironment(path));
        QVERIFY2(before.ok(), qPrintable(before.error));

        SavedSearches saved(path);
        QCOMPARE(saved.load(), QString());
        QCOMPARE(saved.searches().size(), 1);
        saved.add(danbooruSearch());
        QVERIFY(saved.remove(saved.searches().constFirst()));
        QCOMPARE(saved.save(), QString());

        const SettingsResult after = loadSettings(configEnvironment(path));
        QVERIFY2(after.ok(), qPrintable(after.error));
        const Board &gelbooru = *after.settings.board(u"gelbooru"_s);
        const Board &danbooru = *after.settings.board(u"danbooru"_s);
        QCOMPARE(gelbooru.host, before.settings.board(u"gelbooru"_s)->host);
        QCOMPARE(gelbooru.account.user, u"42"_s);
        QCOMPARE(gelbooru.account.apiKey, u"ab,cd"_s);
        QCOMPARE(danbooru.account.user, u"alice"_s);
        QCOMPARE(danbooru.account.apiKey, u"k=1 #2"_s);
        QCOMPARE(after.settings.downloads.jobs, 4);
        QCOMPARE(after.settings.downloads.timeoutSeconds, 90);
        QCOMPARE(after.settings.downloads.retries, 0);

        SavedSearches again(path);
        QCOMPARE(again.load(), QString());
        QCOMPARE(again.searches().size(), 1);
        QVERIFY(again.searches().constFirst() == danbooruSearch());
    }

    void theSameSearchIsReplacedNotAddedTwice_data()
    {
        QTest::addColumn<SavedSearch>("other");
        QTest::addColumn<bool>("same");

        SavedSearch s = gelbooruSearch();
        s.pages = 50;
        s.existing = ExistingFiles::from(false, true, false);
        QTest::newRow("other pages and options") << s << true;
        s = gelbooruSearch();
        s.basePath = u"/pictures/boards"_s;
        QTest::newRow("the folder without its last separator") << s << true;
        s.basePath = u"/pictures/./boards//"_s;
        QTest::newRow("the folder written another way") << s << true;
        s = gelbooruSearch();
        s.board = u"danbooru"_s;
        s.limit = u"20"_s;
        QTest::newRow("the other board") << s << false;
        s = gelbooruSearch();
        s.tags = u"cat rating:explicit"_s;
        QTest::newRow("other tags") << s << false;
        s.tags = u"Cat rating:safe"_s;
        QTest::newRow("tags in other capitals") << s << false;
        s = gelbooruSearch();
        s.basePath = u"/pictures/other/"_s;
        QTest::newRow("another folder") << s << false;
    }

    void theSameSearchIsReplacedNotAddedTwice()
    {
        QFETCH(SavedSearch, other);
        QFETCH(bool, same);
        SavedSearches saved(QString{});
        saved.add(danbooruSearch());
        saved.add(gelbooruSearch());
        saved.add(other);
        QCOMPARE(saved.searches().size(), same ? 2 : 3);
        // The newer one is kept, in the older one's place.
        QVERIFY(saved.searches().at(1) == (same ? other : gelbooruSearch()));

        QVERIFY(saved.remove(other));
        QCOMPARE(saved.searches().size(), same ? 1 : 2);
        QVERIFY(!saved.remove(other));
        QVERIFY(saved.searches().constFirst() == danbooruSearch());
    }

    void unusableEntriesAreLeftOutAndNamed_data()
    {
        QTest::addColumn<QByteArray>("entry"); // keys of search 1; search 2 is usable
        QTest::addColumn<QString>("problem");  // empty: search 1 is usable too

        QTest::newRow("an unknown board") << QByteArray("board=moebooru\npages=1\nfolder=/x") << u"board"_s;
        QTest::newRow("no board") << QByteArray("pages=1\nfolder=/x") << u"board"_s;
        QTest::newRow("no folder") << QByteArray("board=gelbooru\npages=1") << u"folder"_s;
        QTest::newRow("no pages") << QByteArray("board=gelbooru\nfolder=/x") << u"pages"_s;
        QTest::newRow("pages 0") << QByteArray("board=gelbooru\npages=0\nfolder=/x") << u"pages"_s;
        QTest::newRow("pages in words") << QByteArray("board=gelbooru\npages=five\nfolder=/x") << u"pages"_s;
        QTest::newRow("a Danbooru limit in words")
            << QByteArray("board=danbooru\npages=1\nfolder=/x\nlimit=many") << u"limit"_s;
        QTest::newRow("a Danbooru limit of 0")
            << QByteArray("board=danbooru\npages=1\nfolder=/x\nlimit=00") << u"limit"_s;
        QTest::newRow("an option that is neither true nor false")
            << QByteArray("board=gelbooru\npages=1\nfolder=/x\nnew_only=maybe") << u"new_only"_s;
        QTest::newRow("written by hand: capitals, unquoted commas, 1 for true")
            << QByteArray("board=Danbooru\npages=3\nfolder=/x\nlimit=50\ntags=a,b c\nverify=1") << QString();
    }

    void unusableEntriesAreLeftOutAndNamed()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, problem);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"kestrelpix.ini"_s);
        QByteArray text = "[searches]\nsize=2\n";
        for (const QByteArray &line : entry.split('\n'))
            text += "1\\" + line + '\n';
        text += "2\\board=gelbooru\n2\\tags=fine\n2\\folder=/y\n2\\pages=2\n";
        QVERIFY(writeFile(path, text));

        SavedSearches saved(path);
        const QString error = saved.load();
        QCOMPARE(saved.searches().size(), problem.isEmpty() ? 2 : 1);
        QCOMPARE(saved.searches().constLast().tags, u"fine"_s);
        if (problem.isEmpty()) {
            QCOMPARE(error, QString());
            const SavedSearch &first = saved.searches().constFirst();
            QCOMPARE(first.board, u"danbooru"_s);
            QCOMPARE(first.tags, u"a,b c"_s);
            QCOMPARE(first.limit, u"50"_s);
            QCOMPARE(first.existing, ExistingFiles::from(true, false, true));
            return;
        }
        QVERIFY2(error.contains(u"saved search 1: "_s) && error.contains(problem), qPrintable(error));
        QVERIFY2(!error.contains(u"saved search 2"_s), qPrintable(error));
    }

    void aSettingsPathThatCannotBeWrittenIsReported()
    {
        QTemporaryDir scratch;
        SavedSearches saved(scratch.path()); // a folder, not a file
        saved.add(gelbooruSearch());
        const QString error = saved.save();
        QVERIFY2(error.contains(scratch.path()), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestSavedSearches)
#include "tst_savedsearches.moc"
