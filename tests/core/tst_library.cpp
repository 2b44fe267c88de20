/*
 * Exercises the SQLite library of saved files through its public calls, mostly by recording posts
 * and reading them back. What record() takes is queued and written by flush(), by closing the
 * library or from the event loop, so a test does one of these before it reads; several close one
 * Library and open another on the same path to prove that the data is in the file. Some tests open
 * a plain SQLite connection beside it, to look at the tables, to damage a value or to make a file
 * of another version first. Files on disk matter to find() and stats(), which leave out or count
 * as deleted what is no longer there.
 */
#include "library/library.h"
#include "library/librarydatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// Gives a post just enough to be recorded. The search is derived from the board, so "Danbooru"
// gives "Danbooru: cat", which the statistics test relies on. Nothing is made on disk; a test that
// needs the file calls touch().
LibraryPost savedPost(const QString &board, const QString &id, const QString &path,
                      const std::vector<LibraryTag> &tags = {}, const QString &checksum = {})
{
    LibraryPost post;
    post.board = board;
    post.postId = id;
    // The kind is set together with the checksum or not at all, so a post without a checksum does
    // not claim to have an MD5.
    post.checksumKind = checksum.isEmpty() ? QString() : u"md5"_s;
    post.checksum = checksum;
    // A fixed size that makes sums easy to check: two files still there are 200 bytes.
    post.size = 100;
    post.extension = u".jpg"_s;
    post.tags = tags;
    post.filePath = path;
    post.search = board + u": cat"_s;
    return post;
}

// A library file as the first version of the program made it, with one
// saved file in it.
void makeVersion1File(const QString &path, const QString &file, qint64 savedAt)
{
    {
        // The connection and the query live in this block so that both are gone before
        // removeDatabase() below; Qt warns when a connection is removed while still in use.
        auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"version1"_s);
        db.setDatabaseName(path);
        // QVERIFY returns from the function it stands in, so a helper using it has to return void,
        // and a failure here leaves the helper rather than the calling test.
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Tables come before the rows and tables that refer to them. The row ids are written out
        // because later statements count on them: board 1, search 1, post 7 as row 1 and post 8 as
        // row 2. The version number goes in last and is what marks the file as one to upgrade.
        const QStringList statements{
            u"CREATE TABLE boards(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"_s,
            u"CREATE TABLE searches(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
            " text TEXT NOT NULL, UNIQUE(board, text))"_s,
            u"CREATE TABLE posts(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
            " post_id TEXT NOT NULL, checksum_kind TEXT, checksum TEXT, size INTEGER, extension TEXT,"
            " rating TEXT, source TEXT, listing BLOB, UNIQUE(board, post_id))"_s,
            u"CREATE INDEX posts_by_checksum ON posts(checksum) WHERE checksum IS NOT NULL"_s,
            u"CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL,"
            " UNIQUE(name, category))"_s,
            u"CREATE TABLE post_tags(post INTEGER NOT NULL REFERENCES posts(id), tag INTEGER NOT NULL"
            " REFERENCES tags(id), PRIMARY KEY(post, tag)) WITHOUT ROWID"_s,
            u"CREATE INDEX post_tags_by_tag ON post_tags(tag, post)"_s,
            u"CREATE TABLE files(id INTEGER PRIMARY KEY, post INTEGER NOT NULL REFERENCES posts(id),"
            " folder TEXT NOT NULL, name TEXT NOT NULL, search INTEGER REFERENCES searches(id),"
            " saved_at INTEGER NOT NULL, UNIQUE(folder, name))"_s,
            u"CREATE INDEX files_by_post ON files(post)"_s,
            u"INSERT INTO boards VALUES(1, 'Danbooru')"_s,
            u"INSERT INTO searches VALUES(1, 1, 'Danbooru: cat')"_s,
            u"INSERT INTO posts VALUES(1, 1, '7', 'md5', '0123456789abcdef0123456789abcdef', 100, '.jpg',"
            " 's', NULL, NULL)"_s,
            u"INSERT INTO posts VALUES(2, 1, '8', NULL, NULL, NULL, '.png', NULL, NULL, NULL)"_s,
            u"INSERT INTO tags VALUES(1, 'cat', 'general')"_s,
            u"INSERT INTO tags VALUES(2, 'alice', 'character')"_s,
            u"INSERT INTO post_tags VALUES(1, 2)"_s,
            u"INSERT INTO post_tags VALUES(1, 1)"_s,
            u"PRAGMA user_version=1"_s,
        };
        // The statement itself is the failure text, since the loop's line alone would not tell
        // which one went wrong.
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(statement));
        // Post 8's file in a folder of its own.
        const QFileInfo info(file);
        // For a file in .../cat this gives .../cat/../dog/, which cleanPath() turns into .../dog.
        // It also drops the closing slash, so the slash is put back; the folders in this table end
        // in one.
        const QString otherFolder = info.absolutePath() + u"/../dog/"_s;
        const std::pair<QString, QString> files[] = {{info.absolutePath() + u'/', info.fileName()},
                                                     {QDir::cleanPath(otherFolder) + u'/', u" 0 8.png"_s}};
        // i + 1 serves as the row id of the file and of its post: row 1 is the file passed in, for
        // post 7, and row 2 is the .png of post 8. Both belong to search 1 and have the same time.
        for (int i = 0; i < 2; ++i) {
            query.prepare(u"INSERT INTO files VALUES(?, ?, ?, ?, 1, ?)"_s);
            query.addBindValue(i + 1);
            query.addBindValue(i + 1);
            query.addBindValue(files[i].first);
            query.addBindValue(files[i].second);
            query.addBindValue(savedAt);
            QVERIFY(query.exec());
        }
        // Post 7's listing packed as that version packed it.
        query.prepare(u"UPDATE posts SET listing=? WHERE id=1"_s);
        query.addBindValue(qCompress(QByteArray(R"({"id":7,"tags":"cat"})")));
        QVERIFY(query.exec());
        db.close();
    }
    // Has to come after the block, and frees the name for another test that makes such a file.
    QSqlDatabase::removeDatabase(u"version1"_s);
}

// Makes a one-byte file, enough for the library to find it still there. Recorded sizes are not
// taken from it.
void touch(const QString &path)
{
    // QFile::open() does not make missing folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

// Each test has a temporary folder and library of its own, so the tests depend neither on one
// another nor on their order.
class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void recordsAreKeptAndMergedWithWhatWasKnown()
    {
        // Declared before the library, so it is destroyed after it: the database is closed before
        // its folder is removed.
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"cat"_s) + u'/';
        {
            // The block ends this library's life without a flush(), so the second one below sees
            // what closing wrote.
            Library library(dir.filePath(u"library.sqlite"_s));
            QVERIFY(library.isUsable());
            LibraryPost full = savedPost(u"Danbooru"_s, u"7"_s, folder + u" 0 7.jpg"_s,
                                         {{u"cat"_s, u"general"_s}, {u"alice"_s, u"character"_s},
                                          {u"cat"_s, u"general"_s}}, // listed twice by the board
                                         u"0123456789abcdef0123456789abcdef"_s);
            // Rating, source and listing are filled in here because the record that follows lacks
            // them, and the checks at the end look for all three.
            full.rating = u"s"_s;
            full.source = u"https://example.org/a"_s;
            full.listing = R"({"id":7})";
            library.record(full);
            // The next run knows the same file from its name alone.
            LibraryPost fromName;
            fromName.board = u"Danbooru"_s;
            fromName.postId = u"7"_s;
            fromName.filePath = folder + u" 0 7.jpg"_s;
            // Empty members here mean not known rather than cleared: the checksum, rating, source,
            // listing and tags recorded above have to survive.
            library.record(fromName);
            // Same id and same folder but another board, so it must stay a post of its own and
            // keep out of Danbooru's entries.
            library.record(savedPost(u"Gelbooru"_s, u"7"_s, folder + u" 1 7.png"_s));
        }
        // What was queued is written when the library closes.
        Library library(dir.filePath(u"library.sqlite"_s));
        // The entries are keyed by post id and come from the records alone; none of these files
        // exists on disk.
        const auto entries = library.filesInFolder(u"Danbooru"_s, folder);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.value(u"7"_s).fileName, u" 0 7.jpg"_s);
        // The bare second record must not turn the entry back into an incomplete one.
        QVERIFY(entries.value(u"7"_s).complete);
        // This post came without tags, checksum or listing, so a run still has something to learn
        // about it.
        QVERIFY(!library.filesInFolder(u"Gelbooru"_s, folder).value(u"7"_s).complete);

        const auto post = library.post(u"Danbooru"_s, u"7"_s);
        QVERIFY(post);
        QCOMPARE(post->checksum, u"0123456789abcdef0123456789abcdef"_s);
        QCOMPARE(post->rating, u"s"_s);
        QCOMPARE(post->source, u"https://example.org/a"_s);
        QCOMPARE(post->listing, QByteArray(R"({"id":7})"));
        // The tags come back sorted by name and without the duplicate: alice before cat, although
        // cat was listed first and twice.
        const std::vector<LibraryTag> tags{{u"alice"_s, u"character"_s}, {u"cat"_s, u"general"_s}};
        QCOMPARE(post->tags, tags);
    }

    // The listing kept is the board's text again, whichever way it was
    // packed; a packed text that is damaged, or would unpack to more than a
    // listing page may hold, reads as none rather than as garbage or a huge
    // allocation.
    void aPackedListingReadsBackOrAsNone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        const QByteArray text = R"({"id":7,"tags":"cat alice","file_url":"https://example.org/7.jpg"})";
        {
            // Closing the library at the end of the block writes the listing before the plain
            // connection below reads it.
            Library library(path);
            LibraryPost post = savedPost(u"Danbooru"_s, u"7"_s, dir.filePath(u"cat/ 0 7.jpg"_s));
            post.listing = text;
            library.record(post);
        }
        QByteArray packed;
        {
            // A connection of its own gets at the stored bytes, which the library hands out
            // unpacked.
            auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"packed"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(u"SELECT packed FROM listings"_s) && query.next());
            packed = query.value(0).toByteArray();
        }
        QSqlDatabase::removeDatabase(u"packed"_s);
        QVERIFY(!packed.isEmpty());
        QCOMPARE(unpackListing(packed), text);
        // Listings in a version 1 file are packed with qCompress(), so unpackListing() has to tell
        // the two forms apart from the bytes alone.
        QCOMPARE(unpackListing(qCompress(text)), text);
        // Cutting the last four bytes leaves a valid beginning; the part that could still be
        // unpacked must not be handed out as a listing.
        QVERIFY(unpackListing(packed.chopped(4)).isEmpty());
        // A frame header claiming 4 GB.
        QVERIFY(unpackListing(QByteArray("\x28\xb5\x2f\xfd\xe0\x00\x00\x00\x00\x01\x00\x00\x00", 13)).isEmpty());
        QVERIFY(unpackListing("not packed at all").isEmpty());
        // 33 MiB of a single letter packs into very little, so a limit on the packed size would
        // let it through; the limit has to be on the unpacked size.
        QVERIFY(unpackListing(qCompress(QByteArray(33 * 1024 * 1024, 'a'))).isEmpty());
    }

    // Listings written together are packed together, and each post reads
    // back its own; a post listed again reads its new listing, and a group
    // goes once no post names it. A slice that does not fit its group reads
    // as none.
    void listingsWrittenTogetherReadBackApart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        // Opens and closes a library for each call, so one call stands for one run and everything
        // in it is in the file on return. The listings of one call are few enough to be written
        // together.
        const auto record = [&](const std::vector<std::pair<QString, QByteArray>> &listings) {
            Library library(path);
            for (const auto &[id, text] : listings) {
                LibraryPost post = savedPost(u"Danbooru"_s, id, dir.filePath(u"cat/ 0 "_s + id + u".jpg"_s));
                post.listing = text;
                library.record(post);
            }
        };
        // Opens the file afresh, so the answer comes from what was written and not from anything
        // kept in memory. The post must have been recorded, because the result is used without a
        // check.
        const auto listingOf = [&](const QString &id) { return Library(path).post(u"Danbooru"_s, id)->listing; };
        // Gives the first column of the first row, or -1 when the file cannot be opened or the
        // statement fails, so that a failure does not pass for a count of 0.
        const auto count = [&](const QString &sql) {
            auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"count"_s);
            db.setDatabaseName(path);
            int n = -1;
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(sql) && query.next())
                    n = query.value(0).toInt();
            }
            // Letting go of the handle comes before removeDatabase(), for the same reason as the
            // block in makeVersion1File(); the query has already gone with its own block.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(u"count"_s);
            return n;
        };

        // Three posts in one run, so one row in listings holds all three texts.
        record({{u"1"_s, R"({"id":1})"}, {u"2"_s, R"({"id":2,"tags":"cat"})"}, {u"3"_s, R"({"id":3})"}});
        QCOMPARE(count(u"SELECT count(*) FROM listings"_s), 1);
        QCOMPARE(listingOf(u"1"_s), QByteArray(R"({"id":1})"));
        QCOMPARE(listingOf(u"2"_s), QByteArray(R"({"id":2,"tags":"cat"})"));
        QCOMPARE(listingOf(u"3"_s), QByteArray(R"({"id":3})"));

        // Post 2 moves to a group of its own. The old group is not rewritten: it keeps post 2's
        // old text for as long as posts 1 and 3 still point into it.
        record({{u"2"_s, R"({"id":2,"tags":"dog"})"}});
        QCOMPARE(listingOf(u"2"_s), QByteArray(R"({"id":2,"tags":"dog"})"));
        QCOMPARE(count(u"SELECT count(*) FROM listings"_s), 2); // the first still holds 1 and 3
        record({{u"1"_s, R"({"id":1,"score":5})"}, {u"3"_s, R"({"id":3,"score":5})"}});
        QCOMPARE(listingOf(u"1"_s), QByteArray(R"({"id":1,"score":5})"));
        QCOMPARE(listingOf(u"3"_s), QByteArray(R"({"id":3,"score":5})"));
        // Still two, but not the same two: posts 1 and 3 now share a new group, and the first one,
        // which no post names any longer, has been deleted.
        QCOMPARE(count(u"SELECT count(*) FROM listings"_s), 2);
        // Listed twice in one run: the second listing is kept.
        record({{u"4"_s, R"({"id":4})"}, {u"4"_s, R"({"id":4,"score":1})"}});
        QCOMPARE(listingOf(u"4"_s), QByteArray(R"({"id":4,"score":1})"));
        // Each group stores how many posts use it, which decides when it can go. This counts the
        // groups whose stored number differs from the real one.
        QCOMPARE(count(u"SELECT count(*) FROM listings l"
                       " WHERE posts != (SELECT count(*) FROM posts WHERE listing_group=l.id)"_s), 0);
        // Counts groups that no post names. The NULLs are left out because NOT IN over a list with
        // a NULL in it is true for no row, and the check would then pass whatever was left behind.
        QCOMPARE(count(u"SELECT count(*) FROM listings WHERE id NOT IN"
                       " (SELECT listing_group FROM posts WHERE listing_group IS NOT NULL)"_s), 0);

        // RETURNING makes the update give a row, so count() answers 1 when post 3 was changed and
        // -1 when no row matched. The group holds two texts of 18 bytes, so a slice of 1000
        // reaches far past its end.
        QCOMPARE(count(u"UPDATE posts SET listing_size=1000 WHERE post_id='3' RETURNING 1"_s), 1);
        QVERIFY(listingOf(u"3"_s).isEmpty());
        // Post 1 shares the group with the damaged slice and still reads its own text; the damage
        // stays with the one post.
        QCOMPARE(listingOf(u"1"_s), QByteArray(R"({"id":1,"score":5})"));
    }

    // A post listed again (its tags edited on the board since) keeps only
    // its new tags, whether it comes back in the same transaction, after
    // other posts, or in another run.
    void aPostListedAgainKeepsOnlyItsNewTags()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        // Takes the library as an argument, so that several posts can go into one open library and
        // be written together.
        const auto record = [&](Library &library, const QString &id, const QString &tag) {
            library.record(savedPost(u"Danbooru"_s, id, dir.filePath(u"a/ 0 "_s + id + u".jpg"_s),
                                     {{tag, u"general"_s}}));
        };
        {
            // Post 1 comes twice in a row before anything is written, post 2 comes again after
            // other posts and a flush, and post 3 waits for the next library below.
            Library library(path);
            record(library, u"1"_s, u"first"_s);
            record(library, u"1"_s, u"second"_s);
            record(library, u"2"_s, u"first"_s);
            record(library, u"3"_s, u"first"_s);
            library.flush();
            record(library, u"2"_s, u"second"_s);
        }
        Library library(path);
        record(library, u"3"_s, u"second"_s);
        library.flush();
        const std::vector<LibraryTag> second{{u"second"_s, u"general"_s}};
        // Compared with the full list, so a "first" left over from the earlier record would fail
        // as well as a missing "second".
        for (const QString &id : {u"1"_s, u"2"_s, u"3"_s}) {
            const auto post = library.post(u"Danbooru"_s, id);
            QVERIFY(post);
            QCOMPARE(post->tags, second);
        }
    }

    void copiesAreFoundBySameIdOrSameChecksum()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        const QString md5 = u"0123456789abcdef0123456789abcdef"_s;
        // Posts 7 and 900 share a checksum across two boards, while post 8 has none and can be
        // found by its id alone.
        library.record(savedPost(u"Danbooru"_s, u"7"_s, dir.filePath(u"a/ 0 7.jpg"_s), {}, md5));
        library.record(savedPost(u"Gelbooru"_s, u"900"_s, dir.filePath(u"b/ 3 900.jpg"_s), {}, md5));
        library.record(savedPost(u"Gelbooru"_s, u"8"_s, dir.filePath(u"b/ 4 8.jpg"_s)));
        library.flush();

        // Keeps the file names and sorts them, so the checks depend neither on the temporary
        // folder nor on the order in which copies come back.
        const auto paths = [](const std::vector<Library::Copy> &copies) {
            QStringList list;
            for (const auto &copy : copies)
                list.append(QFileInfo(copy.path).fileName());
            list.sort();
            return list;
        };
        // The post itself matches by id and the Gelbooru one by checksum; the first also matches
        // by checksum but is listed once.
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"7"_s, u"md5"_s, md5)),
                 (QStringList{u" 0 7.jpg"_s, u" 3 900.jpg"_s}));
        // Post 55 was not recorded, so both files are found through the checksum.
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"55"_s, u"md5"_s, md5)),
                 (QStringList{u" 0 7.jpg"_s, u" 3 900.jpg"_s}));
        // With an empty checksum the id alone decides.
        QCOMPARE(paths(library.copiesOf(u"Gelbooru"_s, u"8"_s, u"md5"_s, {})), QStringList{u" 4 8.jpg"_s});
        // The same id on another board is another post.
        QCOMPARE(paths(library.copiesOf(u"Danbooru"_s, u"8"_s, u"md5"_s, {})), QStringList());
    }

    void whatWasQueuedIsToldWrittenFromTheEventLoop()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        const QString folder = dir.filePath(u"a"_s) + u'/';
        // Enough posts to keep the queue busy, and no flush() after them: the event loop has to
        // bring them into the file.
        for (int id = 1; id <= 1500; ++id)
            library.record(savedPost(u"Danbooru"_s, QString::number(id), folder + u" 0 %1.jpg"_s.arg(id)));
        QObject context;
        // A start value that no count can give, so "not called yet" differs from "called and found
        // nothing".
        qsizetype seen = -1;
        // Counts the files at the moment of the call. 1500 therefore means that the whole queue
        // was written before the call came.
        library.whenWritten(&context, [&] { seen = library.filesInFolder(u"Danbooru"_s, folder).size(); });
        // An object destroyed before the writing is told; its callback has to be dropped with it.
        auto gone = std::make_unique<QObject>();
        bool toldTheGone = false;
        library.whenWritten(gone.get(), [&] { toldTheGone = true; });
        gone.reset();
        QCOMPARE(seen, -1); // never from within the call
        // Runs the event loop while it waits. Without that neither the writing nor the call would
        // happen here.
        QTRY_COMPARE(seen, qsizetype(1500));
        QVERIFY(!toldTheGone);
    }

    void aPageOfPostsIsLookedUpAtOnce()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        const QString md5 = u"0123456789abcdef0123456789abcdef"_s;
        library.record(savedPost(u"Danbooru"_s, u"7"_s, dir.filePath(u"a/ 0 7.jpg"_s), {}, md5));
        library.record(savedPost(u"Danbooru"_s, u"299"_s, dir.filePath(u"a/ 1 299.jpg"_s)));
        library.flush();

        // More posts than one statement asks about, the known ones last.
        std::vector<Library::Wanted> page;
        // 250 ids the library does not know push the four that follow beyond the first statement,
        // so a lookup that stopped there would find nothing.
        for (int id = 1000; id < 1250; ++id)
            page.push_back({QString::number(id), {}, {}});
        page.push_back({u"299"_s, {}, {}});
        // Posts 55 and 56 ask with the same checksum, and each has to get the copy; a lookup keyed
        // by checksum could easily serve one of them only.
        page.push_back({u"55"_s, u"md5"_s, md5});
        page.push_back({u"56"_s, u"md5"_s, md5});
        // The same hex digits as another kind of checksum are another file.
        page.push_back({u"57"_s, u"sha1"_s, md5});
        const auto copies = library.copiesOf(u"Danbooru"_s, page);
        // Of 254 posts asked about, 299 is found by its id and 55 and 56 by their checksum. A post
        // without copies has no entry at all, rather than an empty one.
        QCOMPARE(copies.size(), 3);
        QCOMPARE(copies.value(u"299"_s).size(), size_t(1));
        QCOMPARE(QFileInfo(copies.value(u"55"_s).at(0).path).fileName(), u" 0 7.jpg"_s);
        QCOMPARE(copies.value(u"56"_s).size(), size_t(1));
        QVERIFY(!copies.contains(u"57"_s));
    }

    // The expected ids stand in the order find() gives. Posts 1 and 2 are tagged cat, post 1 also
    // hat, post 2 also alice; post 3 has "ca?" and bat. Post 4 is tagged cat too, but its file is
    // missing, so no row expects it.
    void findMatchesAllWordsAndOnlyFilesStillThere_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("one tag") << u"cat"_s << QStringList{u"1"_s, u"2"_s};
        QTest::newRow("all the words") << u"cat hat"_s << QStringList{u"1"_s};
        QTest::newRow("a word excluded") << u"cat -hat"_s << QStringList{u"2"_s};
        // Matches cat and hat in post 1, which is still listed once, cat in post 2 and bat in post
        // 3.
        QTest::newRow("a wildcard") << u"*at"_s << QStringList{u"1"_s, u"2"_s, u"3"_s};
        QTest::newRow("a category as namespace") << u"character:alice"_s << QStringList{u"2"_s};
        QTest::newRow("the name alone matches in any category") << u"alice"_s << QStringList{u"2"_s};
        // Post 3 has a tag spelled with the question mark. As a wildcard it would match cat as
        // well and bring in posts 1 and 2.
        QTest::newRow("a question mark is no wildcard") << u"ca?"_s << QStringList{u"3"_s};
        QTest::newRow("no match") << u"dog"_s << QStringList();
        // With no word to look for, the search starts from all files still there and takes away
        // post 1.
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
        // Recorded like the others, but without a file on disk it must not turn up for cat, for
        // *at or for an exclusion.
        library.record(savedPost(u"Gelbooru"_s, u"4"_s, file(u"4"_s), {{u"cat"_s, {}}}));
        library.flush();
        for (const QString &id : {u"1"_s, u"2"_s, u"3"_s})
            touch(file(id)); // 4 was deleted

        QStringList expected;
        for (const QString &id : found)
            expected.append(file(id));
        // Compares full paths and their order, not just which files were found.
        QCOMPARE(library.find(words), expected);
    }

    // A recorded file no longer in its folder counts as deleted, not as a
    // file, and its bytes are not counted.
    void statsCountPerBoardAndPerSearch()
    {
        QTemporaryDir dir;
        Library library(dir.filePath(u"library.sqlite"_s));
        // One post saved in two folders: it counts once among the posts and twice among the files.
        library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"a/ 0 1.jpg"_s)));
        library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"b/ 0 1.jpg"_s)));
        LibraryPost other = savedPost(u"Danbooru"_s, u"2"_s, dir.filePath(u"b/ 1 2.jpg"_s));
        other.search = u"Danbooru: dog"_s;
        // A fixed time, so that the last save of this search can be compared exactly further down.
        other.savedAt = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
        library.record(other);
        library.record(savedPost(u"Gelbooru"_s, u"3"_s, dir.filePath(u"gone/ 0 3.jpg"_s)));
        // Runs that found nothing new: one of a search with files, one of a
        // search that never saved any.
        const QDateTime ranAt = QDateTime::fromSecsSinceEpoch(2100000000, Qt::UTC);
        library.record(LibrarySearchRun{u"Danbooru"_s, u"Danbooru: dog"_s, ranAt});
        // A minute before the other run, so the board's latest update has one clear answer.
        library.record(LibrarySearchRun{u"Danbooru"_s, u"Danbooru: owl"_s, ranAt.addSecs(-60)});
        library.flush();
        touch(dir.filePath(u"a/ 0 1.jpg"_s));
        touch(dir.filePath(u"b/ 1 2.jpg"_s)); // b/ 0 1.jpg was deleted, and the folder gone/ with its file

        const Library::Stats stats = library.stats();
        QCOMPARE(stats.boards.size(), size_t(2));
        QCOMPARE(stats.boards[0].board, u"Danbooru"_s);
        QCOMPARE(stats.boards[0].posts, 2);
        // Danbooru has three recorded files: a/ 0 1.jpg and b/ 1 2.jpg are there, b/ 0 1.jpg is
        // not. That makes two files and one deleted.
        QCOMPARE(stats.boards[0].files, 2);
        QCOMPARE(stats.boards[0].deleted, 1);
        // Two files at the recorded 100 bytes each. The files on disk hold one byte, so the sum
        // comes from the records.
        QCOMPARE(stats.boards[0].bytes, qint64(200));
        // The post still counts after its one file has gone.
        QCOMPARE(stats.boards[1].posts, 1);
        QCOMPARE(stats.boards[1].files, 0);
        QCOMPARE(stats.boards[1].deleted, 1);
        QCOMPARE(stats.boards[0].lastUpdated, ranAt); // the latest of its searches
        // No run was recorded for this board, so its last save stands in for the update.
        QCOMPARE(stats.boards[1].lastUpdated, stats.boards[1].lastSaved);
        // cat, dog and owl for Danbooru and cat for Gelbooru, sorted by board and then by search;
        // the indexes below rely on this order.
        QCOMPARE(stats.searches.size(), size_t(4));
        QCOMPARE(stats.searches[0].search, u"Danbooru: cat"_s);
        QCOMPARE(stats.searches[0].posts, 1);
        QCOMPARE(stats.searches[0].files, 1);
        QCOMPARE(stats.searches[0].deleted, 1);
        // Never recorded as run: its newest file tells.
        QCOMPARE(stats.searches[0].lastUpdated, stats.searches[0].lastSaved);
        QCOMPARE(stats.searches[1].search, u"Danbooru: dog"_s);
        QCOMPARE(stats.searches[1].files, 1);
        QCOMPARE(stats.searches[1].deleted, 0);
        QCOMPARE(stats.searches[1].lastSaved, other.savedAt);
        QCOMPARE(stats.searches[1].lastUpdated, ranAt);
        QCOMPARE(stats.searches[2].search, u"Danbooru: owl"_s);
        QCOMPARE(stats.searches[2].posts, 0);
        // A search that saved nothing has no last save, but it keeps the time of its run.
        QVERIFY(!stats.searches[2].lastSaved.isValid());
        QCOMPARE(stats.searches[2].lastUpdated, ranAt.addSecs(-60));
        QCOMPARE(stats.searches[3].board, u"Gelbooru"_s);
    }

    // A file of the first version keeps its rows and is counted; its searches
    // tell their newest file until they run again.
    void aVersion1FileIsBroughtUpToDate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"library.sqlite"_s);
        const QString file = dir.filePath(u"cat/ 0 7.jpg"_s);
        const QDateTime savedAt = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);
        // The old file has to be complete and closed before the library opens it, because opening
        // is what upgrades it.
        makeVersion1File(path, file, savedAt.toSecsSinceEpoch());
        // Only post 7's file is made. Post 8's file in dog/ stays missing and is the one counted
        // as deleted below.
        touch(file);

        Library library(path);
        QVERIFY(library.isUsable());
        // The folder is given without a closing slash, while the old rows have one;
        // filesInFolder() takes both spellings.
        QCOMPARE(library.filesInFolder(u"Danbooru"_s, dir.filePath(u"cat"_s)).value(u"7"_s).fileName, u" 0 7.jpg"_s);
        // Sorted by name, although cat has the lower row id in the old tables.
        QCOMPARE(library.post(u"Danbooru"_s, u"7"_s)->tags,
                 (std::vector<LibraryTag>{{u"alice"_s, u"character"_s}, {u"cat"_s, u"general"_s}}));
        // The post is there, with no tags: an old row without tags or checksum is kept in the
        // upgrade.
        QVERIFY(library.post(u"Danbooru"_s, u"8"_s)->tags.empty());
        QCOMPARE(library.post(u"Danbooru"_s, u"7"_s)->listing, QByteArray(R"({"id":7,"tags":"cat"})"));
        QCOMPARE(library.filesInFolder(u"Danbooru"_s, dir.filePath(u"dog"_s)).value(u"8"_s).fileName, u" 0 8.png"_s);
        QCOMPARE(library.find(u"cat"_s), QStringList{file});
        // No post is tagged dog, so the exclusion takes nothing away; the category has to have
        // come through the upgrade for the first word to match.
        QCOMPARE(library.find(u"character:alice -dog"_s), QStringList{file});
        {
            // The pages of the tables rewritten are given back, not left free.
            auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"pages"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The number of unused pages in the file. Rewriting tables leaves such pages behind
            // until the file is compacted.
            QVERIFY(query.exec(u"PRAGMA freelist_count"_s) && query.next());
            QCOMPARE(query.value(0).toInt(), 0);
        }
        QSqlDatabase::removeDatabase(u"pages"_s);
        Library::Stats stats = library.stats();
        // Both old files belong to the one search: post 7's is there and post 8's is not.
        QCOMPARE(stats.searches.size(), size_t(1));
        QCOMPARE(stats.searches[0].files, 1);
        QCOMPARE(stats.searches[0].deleted, 1);
        QCOMPARE(stats.searches[0].lastSaved, savedAt);
        QCOMPARE(stats.searches[0].lastUpdated, savedAt);

        const QDateTime ranAt = savedAt.addDays(1);
        // A day after the old files were saved, so the last update moves while the last save must
        // not.
        library.record(LibrarySearchRun{u"Danbooru"_s, u"Danbooru: cat"_s, ranAt});
        // A file saved now goes beside the one kept from before.
        library.record(savedPost(u"Danbooru"_s, u"9"_s, dir.filePath(u"cat/ 0 9.jpg"_s)));
        library.flush();
        // Post 9's file was not made on disk and is listed all the same, since this lookup reads
        // the records.
        QCOMPARE(library.filesInFolder(u"Danbooru"_s, dir.filePath(u"cat"_s)).size(), 2);
        QVERIFY(library.isUsable());
        stats = library.stats();
        QCOMPARE(stats.searches[0].lastUpdated, ranAt);
        QCOMPARE(stats.boards[0].lastUpdated, ranAt);
        QCOMPARE(stats.searches[0].lastSaved, savedAt);

        // Listed again, the post kept from before reads its new listing.
        LibraryPost again;
        again.board = u"Danbooru"_s;
        again.postId = u"7"_s;
        again.listing = R"({"id":7,"tags":"cat dog"})";
        // Has no file path, so it adds no file; it brings a new listing for a post whose old one
        // was packed by version 1.
        library.record(again);
        library.flush();
        QCOMPARE(library.post(u"Danbooru"_s, u"7"_s)->listing, again.listing);
    }

    void aFileThatCannotBeUsedIsToldAndLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not a database") << QByteArray("these are not the bytes of a database\n").repeated(200);
        // The length of 16 keeps the zero byte that ends the header string. With 4080 bytes after
        // it the file is 4096 bytes long: it starts like a database and then makes no sense.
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
            // Its own block, so that the library is closed before the bytes are compared; closing
            // must not write to the file either.
            Library library(path);
            QVERIFY(!library.isUsable());
            // problem() holds a value whenever the library is unusable, and its kind is what
            // callers can tell apart.
            QCOMPARE(library.problem()->kind, FailureKind::LibraryUnusable);
            // The message names the file the way the platform writes paths, so the user can find
            // it.
            QVERIFY(describeFailure(*library.problem()).contains(QDir::toNativeSeparators(path)));
            // Recording and flushing on an unusable library have to be harmless, and lookups give
            // nothing, so callers need not check first.
            library.record(savedPost(u"Danbooru"_s, u"1"_s, dir.filePath(u"a/ 0 1.jpg"_s)));
            library.flush();
            QVERIFY(library.filesInFolder(u"Danbooru"_s, dir.filePath(u"a"_s)).isEmpty());
            QVERIFY(library.find(u"*"_s).isEmpty());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte what was written: nothing was repaired, replaced or emptied.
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
            // Writing the version number is enough to make a database file; 99 stands for a
            // version later than the one this program knows.
            QSqlQuery(db).exec(u"PRAGMA user_version=99"_s);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"newer"_s);
        Library library(path);
        // An unknown layout is refused rather than opened and written to.
        QVERIFY(!library.isUsable());
    }

    void aNewFileIsTheOwnersAlone()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        // Neither folder exists yet, so the library has to make them before it can make the file.
        const QString path = dir.filePath(u"data/kestrelpix/library.sqlite"_s);
        Library library(path);
        QVERIFY(library.isUsable());
        // On Unix Qt reports what the current user may do beside the owner's rights, so those two
        // flags are masked out. What remains must be the owner's read and write, with nothing for
        // group or others.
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
        // Both stay open through the whole loop, so each has to cope with rows the other has
        // written since it last looked.
        Library first(path);
        Library second(path); // as another process would
        for (int i = 0; i < 2000; ++i) {
            // Odd ids go to the first library and even ids to the second, so each records 1000
            // posts in step with the other.
            const QString id = QString::number(i);
            // "all" and "plain" (no category) are made by one writer and
            // found again by the other.
            (i % 2 ? first : second).record(savedPost(u"Danbooru"_s, id, dir.filePath(u"a/ 0 "_s + id + u".jpg"_s),
                                                       {{u"tag"_s + id, u"general"_s}, {u"all"_s, u"general"_s},
                                                        {u"plain"_s, QString()}}));
        }
        // Both are flushed before anything is read, since a library's queue is its own and the
        // other does not see it.
        first.flush();
        second.flush();
        QVERIFY(first.isUsable());
        QVERIFY(second.isUsable());
        // Read through the first library, whose own half would give 1000.
        QCOMPARE(first.filesInFolder(u"Danbooru"_s, dir.filePath(u"a"_s)).size(), 2000);
        // Post 1 was written by the first library and post 2 by the second, and both are read
        // through the first.
        for (const QString &id : {u"1"_s, u"2"_s}) {
            const auto post = first.post(u"Danbooru"_s, id);
            QVERIFY(post);
            // Sorted by name, so the numbered tag comes last. A tag without a category must come
            // back with an empty one, and once, whichever library made it.
            const std::vector<LibraryTag> tags{{u"all"_s, u"general"_s}, {u"plain"_s, QString()},
                                               {u"tag"_s + id, u"general"_s}};
            QCOMPARE(post->tags, tags);
        }
    }
};

// The QCoreApplication it makes is also what the test waiting on the event loop needs.
QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
