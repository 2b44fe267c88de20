#include "library/library.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

LibraryPost savedPost(const QString &board, const QString &id, const QString &path,
                      const std::vector<LibraryTag> &tags = {}, const QString &checksum = {})
{
    LibraryPost post;
    post.board = board;
    post.postId = id;
    post.checksumKind = checksum.isEmpty() ? QString() : u"md5"_s;
    post.checksum = checksum;
    post.size = 100;
    post.extension = u".jpg"_s;
    post.tags = tags;
    post.filePath = path;
    post.search = board + u": cat"_s;
    return post;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void recordsAreKeptAndMergedWithWhatWasKnown()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"cat"_s) + u'/';
        {
            Library library(dir.filePath(u"library.sqlite"_s));
            QVERIFY(library.isUsable());
            LibraryPost full = savedPost(u"Danbooru"_s, u"7"_s, folder + u" 0 7.jpg"_s,
                                         {{u"cat"_s, u"general"_s}, {u"alice"_s, u"character"_s}},
                                         u"0123456789abcdef0123456789abcdef"_s);
            full.rating = u"s"_s;
            full.source = u"https://example.org/a"_s;
            full.listing = R"({"id":7})";
            library.record(full);
            // The next run knows the same file from its name alone.
            LibraryPost fromName;
            fromName.board = u"Danbooru"_s;
            fromName.postId = u"7"_s;
            fromName.filePath = folder + u" 0 7.jpg"_s;
            library.record(fromName);
            library.record(savedPost(u"Gelbooru"_s, u"7"_s, folder + u" 1 7.png"_s));
        }
        // What was queued is written when the library closes.
        Library library(dir.filePath(u"library.sqlite"_s));
        const auto entries = library.filesInFolder(u"Danbooru"_s, folder);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.value(u"7"_s).fileName, u" 0 7.jpg"_s);
        QVERIFY(entries.value(u"7"_s).complete);
        QVERIFY(!library.filesInFolder(u"Gelbooru"_s, folder).value(u"7"_s).complete);

        const auto post = library.post(u"Danbooru"_s, u"7"_s);
        QVERIFY(post);
        QCOMPARE(post->checksum, u"0123456789abcdef0123456789abcdef"_s);
        QCOMPARE(post->rating, u"s"_s);
        QCOMPARE(post->source, u"https://example.org/a"_s);
        QCOMPARE(post->listing, QByteArray(R"({"id":7})"));
        const std::vector<LibraryTag> tags{{u"alice"_s, u"character"_s}, {u"cat"_s, u"general"_s}};
        QCOMPARE(post->tags, tags);
    }

    void copiesAreFoundBySameIdOrSameChecksum()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        const QString md5 = u"0123456789abcdef0123456789abcdef"_s;
        library.record(savedPost(u"Danbooru"_s, u"7"_s, dir.filePath(u"a/ 0 7.jpg"_s), {}, md5));
        library.record(savedPost(u"Gelbooru"_s, u"900"_s, dir.filePath(u"b/ 3 900.jpg"_s), {}, md5));
        library.record(savedPost(u"Gelbooru"_s, u"8"_s, dir.filePath(u"b/ 4 8.jpg"_s)));
        library.flush();

        const auto paths = [](const std::vector<Library::Copy> &copies) {
            QStringList list;
            for (const auto &copy : copies)
                list.append(QFileInfo(copy.path).fileName());
            list.sort();
            return list;
        };
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"7"_s, u"md5"_s, md5)),
                 (QStringList{u" 0 7.jpg"_s, u" 3 900.jpg"_s}));
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"55"_s, u"md5"_s, md5)),
                 (QStringList{u" 0 7.jpg"_s, u" 3 900.jpg"_s}));
        QCOMPARE(paths(library.copiesOf(u"Gelbooru"_s, u"8"_s, u"md5"_s, {})), QStringList{u" 4 8.jpg"_s});
        // The same id on another board is another post.
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"8"_s, u"md5"_s, {})), QStringList());
    }

    void findMatchesAllWordsAndOnlyFilesStillThere_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("one tag") << u"cat"_s << QStringList{u"1"_s, u"2"_s};
        QTest::newRow("all the words") << u"cat hat"_s << QStringList{u"1"_s};
        QTest::newRow("a word excluded") << u"cat -hat"_s << QStringList{u"2"_s};
        QTest::newRow("a wildcard") << u"*at"_s << QStringList{u"1"_s, u"2"_s, u"3"_s};
        QTest::newRow("a category as namespace") << u"character:alice"_s << QStringList{u"2"_s};
        QTest::newRow("the name alone matches in any category") << u"alice"_s << QStringList{u"2"_s};
        QTest::newRow("a question mark is no wildcard") << u"ca?"_s << QStringList{u"3"_s};
        QTest::newRow("no match") << u"dog"_s << QStringList();
        QTest::newRow("an exclusion alone") << u"-hat"_s << QStringList{u"2"_s, u"3"_s};
    }
    void findMatchesAllWordsAndOnlyFilesStillThere()
    {
        QFETCH(QString, words);
        QFETCH(QStringList, found);

        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        const auto file = [&](const QString &id) { return dir.filePath(u"f/ 0 "_s + id + u".jpg"_s); };
        library.record(savedPost(u"Danbooru"_s, u"1"_s, file(u"1"_s), {{u"cat"_s, u"general"_s}, {u"hat"_s, u"general"_s}}));
        library.record(savedPost(u"Danbooru"_s, u"2"_s, file(u"2"_s), {{u"cat"_s, u"general"_s}, {u"alice"_s, u"character"_s}}));
        library.record(savedPost(u"Gelbooru"_s, u"3"_s, file(u"3"_s), {{u"ca?"_s, u""_s}, {u"bat"_s, u""_s}}));
        library.record(savedPost(u"Gelbooru"_s, u"4"_s, file(u"4"_s), {{u"cat"_s, {}}}));
        library.flush();
        for (const QString &id : {u"1"_s, u"2"_s, u"3"_s})
            touch(file(id)); // 4 was deleted

        QStringList expected;
        for (const QString &id : found)
            expected.append(file(id));
        QCOMPARE(library.find(words), expected);
    }

    // A recorded file no longer in its folder counts as deleted, not as a
    // file, and its bytes are not counted.
    void statsCountPerBoardAndPerSearch()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"a/ 0 1.jpg"_s)));
        library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"b/ 0 1.jpg"_s)));
        LibraryPost other = savedPost(u"Danbooru"_s, u"2"_s, dir.filePath(u"b/ 1 2.jpg"_s));
        other.search = u"Danbooru: dog"_s;
        other.savedAt = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
        library.record(other);
        library.record(savedPost(u"Gelbooru"_s, u"3"_s, dir.filePath(u"gone/ 0 3.jpg"_s)));
        library.flush();
        touch(dir.filePath(u"a/ 0 1.jpg"_s));
        touch(dir.filePath(u"b/ 1 2.jpg"_s)); // b/ 0 1.jpg was deleted, and the folder gone/ with its file

        const Library::Stats stats = library.stats();
        QCOMPARE(stats.boards.size(), size_t(2));
        QCOMPARE(stats.boards[0].board, u"Danbooru"_s);
        QCOMPARE(stats.boards[0].posts, 2);
        QCOMPARE(stats.boards[0].files, 2);
        QCOMPARE(stats.boards[0].deleted, 1);
        QCOMPARE(stats.boards[0].bytes, qint64(200));
        QCOMPARE(stats.boards[1].posts, 1);
        QCOMPARE(stats.boards[1].files, 0);
        QCOMPARE(stats.boards[1].deleted, 1);
        QCOMPARE(stats.searches.size(), size_t(3));
        QCOMPARE(stats.searches[0].search, u"Danbooru: cat"_s);
        QCOMPARE(stats.searches[0].posts, 1);
        QCOMPARE(stats.searches[0].files, 1);
        QCOMPARE(stats.searches[0].deleted, 1);
        QCOMPARE(stats.searches[1].search, u"Danbooru: dog"_s);
        QCOMPARE(stats.searches[1].files, 1);
        QCOMPARE(stats.searches[1].deleted, 0);
        QCOMPARE(stats.searches[1].lastSaved, other.savedAt);
        QCOMPARE(stats.searches[2].board, u"Gelbooru"_s);
    }

    void aFileThatCannotBeUsedIsToldAndLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not a database") << QByteArray("these are not the bytes of a database\n").repeated(200);
        QTest::newRow("a damaged database") << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff');
    }
    void aFileThatCannotBeUsedIsToldAndLeftAsItIs()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        {
            Library library(path);
            QVERIFY(!library.isUsable());
            QCOMPARE(library.problem()->kind, FailureKind::LibraryUnusable);
            QVERIFY(describeFailure(*library.problem()).contains(QDir::toNativeSeparators(path)));
            library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"a/ 0 1.jpg"_s)));
            library.flush();
            QVERIFY(library.filesInFolder(u"Danbooru"_s, dir.filePath(u"a"_s)).isEmpty());
            QVERIFY(library.find(u"*"_s).isEmpty());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
    }

    void aLibraryOfANewerVersionIsNotTouched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        {
            auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"newer"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery(db).exec(u"PRAGMA user_version=99"_s);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"newer"_s);
        Library library(path);
        QVERIFY(!library.isUsable());
    }

    void aNewFileIsTheOwnersAlone()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        const QString path = dir.filePath(u"data/kestrelpix/library.sqlite"_s);
        Library library(path);
        QVERIFY(library.isUsable());
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
        QSKIP("permissions are Unix ones");
#endif
    }

    void twoWritersShareTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        Library first(path);
        Library second(path); // as another process would
        for (int i = 0; i < 2000; ++i) {
            const QString id = QString::number(i);
            (i % 2 ? first : second).record(savedPost(u"Danbooru"_s, id, dir.filePath(u"a/ 0 "_s + id + u".jpg"_s),
                                                       {{u"tag"_s + id, u"general"_s}, {u"all"_s, u"general"_s}}));
        }
        first.flush();
        second.flush();
        QVERIFY(first.isUsable());
        QVERIFY(second.isUsable());
        QCOMPARE(first.filesInFolder(u"Danbooru"_s, dir.filePath(u"a"_s)).size(), 2000);
    }
};

QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
