#include "library/librarydatabase.h"

#include "engine/listingrequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include <sqlite3.h>
#include <zstd.h>

namespace kestrelpix {

namespace {

// Version 5 packs the listings of a transaction together in `listings`;
// the listings of older rows, packed one by one, stay readable. The version
// tells an older program, which could not read the new ones, to leave the
// file alone.
constexpr int kSchemaVersion = 5;
// The last version whose migration rewrote tables, leaving pages free.
constexpr int kLastRewrite = 3;
// Another run writing at the same moment holds the file this long at most:
// one batch of records (up to 8192) in a transaction.
constexpr int kBusyTimeoutMs = 10000;
constexpr qsizetype kRememberedTags = 20000;

const char *const kSchema[] = {
    "CREATE TABLE boards(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE searches(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
    " text TEXT NOT NULL, updated_at INTEGER, UNIQUE(board, text))",
    "CREATE TABLE listings(id INTEGER PRIMARY KEY AUTOINCREMENT, packed BLOB NOT NULL, posts INTEGER NOT NULL)",
    "CREATE TABLE posts(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
    " post_id TEXT NOT NULL, checksum_kind TEXT, checksum TEXT, size INTEGER, extension TEXT,"
    " rating TEXT, source TEXT, tags TEXT, listing BLOB, listing_group INTEGER REFERENCES listings(id),"
    " listing_at INTEGER, listing_size INTEGER, UNIQUE(board, post_id))",
    "CREATE INDEX posts_by_checksum ON posts(checksum) WHERE checksum IS NOT NULL",
    "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL,"
    " UNIQUE(name, category))",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)",
    "CREATE TABLE files(id INTEGER PRIMARY KEY, post INTEGER NOT NULL REFERENCES posts(id),"
    " folder INTEGER NOT NULL REFERENCES folders(id), name TEXT NOT NULL, search INTEGER REFERENCES searches(id),"
    " saved_at INTEGER NOT NULL, UNIQUE(folder, name))",
    "CREATE INDEX files_by_post ON files(post)",
};

// What brings a file of an older version to the next one. A new file gets
// kSchema, which is already the latest.
struct Migration {
    int from;
    const char *statement;
};
const Migration kMigrations[] = {
    // When each search last ran to its end; NULL for the searches of a
    // version-1 file until they run again.
    {1, "ALTER TABLE searches ADD COLUMN updated_at INTEGER"},
    // A post's tags in its own row, as the ids packTagIds() writes. A table
    // of post and tag, indexed both ways, cost two inserts a tag, the one by
    // tag landing anywhere in the file: with a board's usual thirty tags a
    // post, five times the rest of the post's writing.
    {2, "ALTER TABLE posts ADD COLUMN tags TEXT"},
    {2, "UPDATE posts SET tags=(SELECT '[' || group_concat(tag, ',') || ']' FROM"
        " (SELECT tag FROM post_tags WHERE post=posts.id ORDER BY tag))"
        " WHERE id IN (SELECT post FROM post_tags)"},
    {2, "DROP TABLE post_tags"},
    // A file's folder by its id: the whole path in every file's row and in
    // the index by folder and name was a third of what a file cost to write.
    {2, "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)"},
    {2, "INSERT INTO folders(path) SELECT DISTINCT folder FROM files ORDER BY folder"},
    {2, "CREATE TABLE new_files(id INTEGER PRIMARY KEY, post INTEGER NOT NULL REFERENCES posts(id),"
        " folder INTEGER NOT NULL REFERENCES folders(id), name TEXT NOT NULL, search INTEGER REFERENCES searches(id),"
        " saved_at INTEGER NOT NULL, UNIQUE(folder, name))"},
    {2, "INSERT INTO new_files(id, post, folder, name, search, saved_at)"
        " SELECT f.id, f.post, d.id, f.name, f.search, f.saved_at FROM files f JOIN folders d ON d.path=f.folder"},
    {2, "DROP TABLE files"},
    {2, "ALTER TABLE new_files RENAME TO files"},
    {2, "CREATE INDEX files_by_post ON files(post)"},
    // Listings packed in groups, each post naming its slice, each group
    // counting the posts that name it (and its id never given again, so that
    // a group read before is never another); the rows before keep their
    // listing packed by itself in posts.listing.
    {4, "CREATE TABLE listings(id INTEGER PRIMARY KEY AUTOINCREMENT, packed BLOB NOT NULL, posts INTEGER NOT NULL)"},
    {4, "ALTER TABLE posts ADD COLUMN listing_group INTEGER REFERENCES listings(id)"},
    {4, "ALTER TABLE posts ADD COLUMN listing_at INTEGER"},
    {4, "ALTER TABLE posts ADD COLUMN listing_size INTEGER"},
};

// The listings packed in one group. Reading one listing back unpacks its
// group, and a batch reads those of a whole folder when it writes missing
// sidecars: 64 KB packs nearly as well as larger groups and keeps that cheap.
constexpr qsizetype kListingGroupBytes = 64 * 1024;

QString newerVersion()
{
    return QObject::tr("it was made by a newer version of Kestrelpix");
}

QString lastError(const QSqlQuery &query)
{
    return query.lastError().text();
}

// Makes the file, and the folders above it, readable by the owner alone
// before SQLite opens it; SQLite gives its -wal and -shm files the same
// permissions.
std::optional<QString> prepareFile(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().exists(folder)) {
        if (!QDir().mkpath(folder))
            return QObject::tr("its folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !file.exists())
            return file.errorString();
        file.close();
    }
    if (QFile::permissions(path) != (ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        QFile::setPermissions(path, ownerOnly);
    return std::nullopt;
}

// In the caller's transaction, so that a file is at one version or the next,
// never between.
std::optional<QString> makeSchema(QSqlQuery &query, int version)
{
    std::vector<const char *> statements;
    if (version == 0) {
        statements.assign(std::begin(kSchema), std::end(kSchema));
    } else {
        for (const Migration &migration : kMigrations) {
            if (migration.from >= version)
                statements.push_back(migration.statement);
        }
    }
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement)))
            return lastError(query);
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion)))
        return lastError(query);
    return std::nullopt;
}

} // namespace

// The listings of a transaction, packed together. zstd's fastest level packs
// JSON as small as zlib's and in about half the time; one context is reused,
// since making it costs more than packing a group. Each is a whole zstd
// frame that names its size, so that reading it back needs no guess.
class ListingPacker
{
public:
    ListingPacker()
        : m_context(ZSTD_createCCtx())
    {
        if (m_context)
            ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, 1);
    }
    ~ListingPacker() { ZSTD_freeCCtx(m_context); }
    ListingPacker(const ListingPacker &) = delete;
    ListingPacker &operator=(const ListingPacker &) = delete;

    QByteArray pack(const QByteArray &text)
    {
        if (!m_context)
            return qCompress(text);
        QByteArray packed(qsizetype(ZSTD_compressBound(size_t(text.size()))), Qt::Uninitialized);
        const size_t size = ZSTD_compress2(m_context, packed.data(), size_t(packed.size()), text.constData(),
                                           size_t(text.size()));
        if (ZSTD_isError(size))
            return qCompress(text);
        packed.resize(qsizetype(size));
        return packed;
    }

private:
    ZSTD_CCtx *m_context;
};

LibraryDatabase::LibraryDatabase() = default;

LibraryDatabase::~LibraryDatabase()
{
    if (m_name.isEmpty())
        return;
    // Before the connection they belong to.
    m_writer.reset();
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

std::optional<QString> LibraryDatabase::open(const QString &path)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return QObject::tr("Qt's SQLite driver is not installed");
    if (auto problem = prepareFile(path))
        return problem;

    static std::atomic<int> connections{0};
    m_name = QStringLiteral("kestrelpix-library-%1").arg(++connections);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!m_db.open())
        return m_db.lastError().text();
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QObject::tr("Qt's SQLite driver gave no connection to write through");
    m_handle = *static_cast<sqlite3 *const *>(handle.constData());

    QSqlQuery query(m_db);
    // Reading the schema version is the first read of the file: a file that
    // is not a database, or is damaged, fails here.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return lastError(query);
    const int version = query.value(0).toInt();
    if (version > kSchemaVersion)
        return newerVersion();
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return lastError(query);
    // In WAL mode a power loss may lose the last transactions, never the file.
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // A batch of records touches the same index pages again and again: kept
    // in memory rather than read back from the file for every transaction.
    query.exec(QStringLiteral("PRAGMA cache_size=-4096"));
    if (version == kSchemaVersion)
        return std::nullopt;

    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return lastError(query);
    // Another run may have made or migrated the tables while this one waited.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return lastError(query);
    const int found = query.value(0).toInt();
    if (found > kSchemaVersion) {
        query.exec(QStringLiteral("ROLLBACK"));
        return newerVersion();
    }
    if (found < kSchemaVersion) {
        if (auto problem = makeSchema(query, found)) {
            query.exec(QStringLiteral("ROLLBACK"));
            return problem;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return lastError(query);
    // A migration rewrites tables and leaves their old pages free: given
    // back once, rather than the file staying at twice its size. Another
    // run reading the file meanwhile makes this give up at once, not wait.
    if (found > 0 && found < kLastRewrite) {
        query.exec(QStringLiteral("PRAGMA busy_timeout=0"));
        query.exec(QStringLiteral("VACUUM"));
        query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kBusyTimeoutMs));
    }
    return std::nullopt;
}

QSqlQuery &LibraryDatabase::statement(const QString &sql)
{
    std::unique_ptr<QSqlQuery> &kept = m_statements[sql];
    if (!kept) {
        kept = std::make_unique<QSqlQuery>(m_db);
        kept->setForwardOnly(true);
        kept->prepare(sql); // a failure shows when it is run
    }
    kept->finish();
    return *kept;
}

bool LibraryDatabase::run(QSqlQuery &query, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    return query.exec();
}

std::optional<qint64> LibraryDatabase::idOf(QHash<QString, qint64> &known, const QString &key, const QString &insert,
                                            const QString &select, const QVariantList &values)
{
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    QSqlQuery &added = statement(insert);
    if (!run(added, values)) {
        m_error = lastError(added);
        return std::nullopt;
    }
    QSqlQuery &query = statement(select);
    if (!run(query, values) || !query.next()) {
        m_error = lastError(query);
        return std::nullopt;
    }
    const qint64 id = query.value(0).toLongLong();
    query.finish();
    known.insert(key, id);
    return id;
}

std::optional<qint64> LibraryDatabase::boardId(const QString &board)
{
    return idOf(m_boards, board, QStringLiteral("INSERT OR IGNORE INTO boards(name) VALUES(?)"),
                QStringLiteral("SELECT id FROM boards WHERE name=?"), {board});
}

std::optional<qint64> LibraryDatabase::tagId(const LibraryTag &tag)
{
    const QString key = tag.category + u'\n' + tag.name;
    if (const auto found = m_tags.constFind(key); found != m_tags.cend())
        return *found;
    WriterStatements &w = writerStatements();
    // Mostly a tag the file has not seen: one insert, whose row id is the tag's.
    w.addTag.bind(1, tag.name);
    w.addTag.bind(2, tag.category); // '' where the board gives none: the column refuses NULL
    std::optional<qint64> id;
    if (auto problem = w.addTag.execute())
        m_error = *problem;
    else if (sqlite3_changes(m_handle) == 1)
        id = sqlite3_last_insert_rowid(m_handle);
    if (!id && m_error.isEmpty()) {
        w.findTag.bind(1, tag.name);
        w.findTag.bind(2, tag.category);
        if (w.findTag.step())
            id = w.findTag.int64At(0);
        else
            m_error = w.findTag.error().isEmpty() ? QObject::tr("a tag could not be found again") : w.findTag.error();
        w.findTag.reset();
    }
    if (!id)
        return std::nullopt;
    // A board has far more tags than one run meets again; the ids only save
    // look-ups, so they are forgotten rather than let grow.
    if (m_tags.size() >= kRememberedTags)
        m_tags.clear();
    m_tags.insert(key, *id);
    return id;
}

std::optional<qint64> LibraryDatabase::folderId(const QString &folder)
{
    return idOf(m_folders, folder, QStringLiteral("INSERT OR IGNORE INTO folders(path) VALUES(?)"),
                QStringLiteral("SELECT id FROM folders WHERE path=?"), {folder});
}

std::optional<qint64> LibraryDatabase::searchId(qint64 board, const QString &search)
{
    return idOf(m_searches, QString::number(board) + u'\n' + search,
                QStringLiteral("INSERT OR IGNORE INTO searches(board, text) VALUES(?, ?)"),
                QStringLiteral("SELECT id FROM searches WHERE board=? AND text=?"), {board, search});
}

std::optional<QString> LibraryDatabase::storeListings(std::span<const QByteArray *const> listings,
                                                      std::vector<ListingSlice> &slices)
{
    slices.assign(listings.size(), ListingSlice{});
    SqliteStatement &insert = writerStatements().insertListings;
    QByteArray text;
    for (size_t first = 0; first < listings.size();) {
        text.resize(0);
        size_t end = first;
        for (; end < listings.size(); ++end) {
            const QByteArray &listing = *listings[end];
            if (end > first && text.size() + listing.size() > kListingGroupBytes)
                break;
            slices[end] = ListingSlice{0, text.size(), listing.size()};
            text += listing;
        }
        const QByteArray packed = packer().pack(text);
        insert.bindBlob(1, packed);
        insert.bind(2, qint64(end - first));
        if (auto problem = insert.execute())
            return problem;
        const qint64 group = sqlite3_last_insert_rowid(m_handle);
        for (size_t i = first; i < end; ++i)
            slices[i].group = group;
        first = end;
    }
    return std::nullopt;
}

// A post's slice was replaced: its group counts one post fewer, and goes
// once none is left.
std::optional<QString> LibraryDatabase::releaseSlice(qint64 group)
{
    WriterStatements &w = writerStatements();
    w.releaseListing.bind(1, group);
    if (auto problem = w.releaseListing.execute())
        return problem;
    w.dropListing.bind(1, group);
    return w.dropListing.execute();
}

QByteArray LibraryDatabase::listingOf(const QByteArray &packed, const ListingSlice &slice)
{
    if (slice.group == 0)
        return packed.isEmpty() ? QByteArray() : unpackListing(packed);
    // The posts of a folder are mostly read one after another, group by
    // group; a group of one listing larger than a group is not kept.
    QByteArray text = m_lastGroupText;
    if (slice.group != m_lastGroup) {
        QSqlQuery &query = statement(QStringLiteral("SELECT packed FROM listings WHERE id=?"));
        if (!run(query, {slice.group}) || !query.next())
            return {};
        text = unpackListing(query.value(0).toByteArray());
        query.finish();
        if (text.size() <= kListingGroupBytes) {
            m_lastGroupText = text;
            m_lastGroup = slice.group;
        }
    }
    if (slice.offset < 0 || slice.size <= 0 || slice.offset > text.size() - slice.size)
        return {};
    return text.sliced(slice.offset, slice.size);
}

std::optional<QString> LibraryDatabase::write(const LibraryPost &post, const ListingSlice &listing)
{
    // A rolled-back transaction may have taken ids with it.
    const auto board = boardId(post.board);
    if (!board)
        return m_error;
    m_error.clear();
    WriterStatements &w = writerStatements();

    // None when the record tells no tags: those known are kept.
    QByteArray tags;
    if (!post.tags.empty()) {
        std::vector<qint64> ids;
        ids.reserve(post.tags.size());
        for (const LibraryTag &tag : post.tags) {
            const auto id = tagId(tag);
            if (!id)
                return m_error;
            ids.push_back(*id);
        }
        tags = packTagIds(std::move(ids));
    }
    ListingSlice slice = listing;
    if (slice.group == 0 && !post.listing.isEmpty()) {
        const QByteArray *const alone[] = {&post.listing};
        std::vector<ListingSlice> slices;
        if (auto problem = storeListings(alone, slices))
            return problem;
        slice = slices.front();
    }
    const auto postRow = writePost(w, *board, post, PostColumns{slice, tags});
    if (!postRow)
        return m_error;

    if (post.filePath.isEmpty())
        return std::nullopt;
    std::optional<qint64> search;
    if (!post.search.isEmpty() && !(search = searchId(*board, post.search)))
        return m_error;
    const StoredPath path = storedPathOf(post.filePath);
    const auto folder = folderId(path.folder);
    if (!folder)
        return m_error;
    // A file found there, not saved now, keeps the time it was saved at: a run
    // that brings nothing new leaves "last saved" where it was.
    const bool saved = post.savedAt.isValid();
    const QDateTime when = saved ? post.savedAt : QDateTime::currentDateTimeUtc();
    SqliteStatement &file = w.upsertFile;
    file.bind(1, *postRow);
    file.bind(2, *folder);
    file.bind(3, path.name);
    if (search)
        file.bind(4, *search);
    file.bind(5, when.toSecsSinceEpoch());
    file.bind(6, qint64(saved));
    return file.execute();
}

std::optional<qint64> LibraryDatabase::writePost(WriterStatements &w, qint64 board, const LibraryPost &post,
                                                 const PostColumns &columns)
{
    // A first run meets only posts new to the file: a plain insert, whose
    // row id SQLite hands back for nothing. A post listed again is updated
    // in a second statement, keeping what this listing does not tell.
    SqliteStatement &insert = w.insertPost;
    insert.bind(1, board);
    insert.bind(2, post.postId);
    bindPostFacts(insert, post, columns);
    if (auto problem = insert.execute()) {
        m_error = *problem;
        return std::nullopt;
    }
    if (sqlite3_changes(m_handle) == 1)
        return sqlite3_last_insert_rowid(m_handle);

    // The slice this listing replaces leaves its group.
    qint64 replaced = 0;
    if (columns.listing.group != 0) {
        w.findSlice.bind(1, board);
        w.findSlice.bind(2, post.postId);
        if (w.findSlice.step())
            replaced = w.findSlice.int64At(0);
        m_error = w.findSlice.error();
        w.findSlice.reset();
        if (!m_error.isEmpty())
            return std::nullopt;
    }
    SqliteStatement &update = w.updatePost;
    update.bind(1, board);
    update.bind(2, post.postId);
    bindPostFacts(update, post, columns);
    const bool updated = update.step();
    const qint64 row = updated ? update.int64At(0) : 0;
    m_error = update.error();
    update.reset();
    if (!updated) {
        if (m_error.isEmpty())
            m_error = QObject::tr("a post could not be recorded");
        return std::nullopt;
    }
    if (replaced != 0) {
        if (auto problem = releaseSlice(replaced)) {
            m_error = *problem;
            return std::nullopt;
        }
    }
    return row;
}

void LibraryDatabase::bindPostFacts(SqliteStatement &statement, const LibraryPost &post, const PostColumns &columns)
{
    statement.bindTextOrNull(3, post.checksumKind);
    statement.bindTextOrNull(4, post.checksum);
    if (post.size >= 0)
        statement.bind(5, post.size);
    statement.bindTextOrNull(6, post.extension);
    statement.bindTextOrNull(7, post.rating);
    statement.bindTextOrNull(8, post.source);
    if (columns.listing.group != 0) {
        statement.bind(9, columns.listing.group);
        statement.bind(10, columns.listing.offset);
        statement.bind(11, columns.listing.size);
    }
    if (!columns.tags.isEmpty())
        statement.bindText(12, columns.tags);
}

ListingPacker &LibraryDatabase::packer()
{
    if (!m_packer)
        m_packer = std::make_unique<ListingPacker>();
    return *m_packer;
}

LibraryDatabase::WriterStatements &LibraryDatabase::writerStatements()
{
    if (!m_writer)
        m_writer = std::make_unique<WriterStatements>(m_handle);
    return *m_writer;
}

LibraryDatabase::WriterStatements::WriterStatements(sqlite3 *db)
    : insertPost(db,
                 "INSERT INTO posts(board, post_id, checksum_kind, checksum, size, extension, rating, source,"
                 " listing_group, listing_at, listing_size, tags)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
                 " ON CONFLICT(board, post_id) DO NOTHING")
    , updatePost(db,
                 "UPDATE posts SET checksum_kind=coalesce(?3, checksum_kind), checksum=coalesce(?4, checksum),"
                 " size=coalesce(?5, size), extension=coalesce(?6, extension), rating=coalesce(?7, rating),"
                 " source=coalesce(?8, source),"
                 " listing=CASE WHEN ?9 IS NULL THEN listing END, listing_group=coalesce(?9, listing_group),"
                 " listing_at=CASE WHEN ?9 IS NULL THEN listing_at ELSE ?10 END,"
                 " listing_size=CASE WHEN ?9 IS NULL THEN listing_size ELSE ?11 END,"
                 " tags=coalesce(?12, tags)"
                 " WHERE board=?1 AND post_id=?2 RETURNING id")
    , addTag(db, "INSERT OR IGNORE INTO tags(name, category) VALUES(?, ?)")
    , findTag(db, "SELECT id FROM tags WHERE name=? AND category=?")
    , upsertFile(db,
                 "INSERT INTO files(post, folder, name, search, saved_at) VALUES(?, ?, ?, ?, ?)"
                 " ON CONFLICT(folder, name) DO UPDATE SET post=excluded.post,"
                 " search=coalesce(excluded.search, search),"
                 " saved_at=CASE WHEN ? THEN excluded.saved_at ELSE saved_at END")
    , insertListings(db, "INSERT INTO listings(packed, posts) VALUES(?, ?)")
    , findSlice(db, "SELECT listing_group FROM posts WHERE board=? AND post_id=? AND listing_group IS NOT NULL")
    , releaseListing(db, "UPDATE listings SET posts=posts-1 WHERE id=?")
    , dropListing(db, "DELETE FROM listings WHERE id=? AND posts<=0")
{
}

StoredPath LibraryDatabase::storedPathOf(const QString &path)
{
    // A batch's files share a folder: it is cleaned once, not per file.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return splitStoredPath(path);
    const QStringView rawFolder = QStringView(path).first(slash + 1);
    if (m_lastRawFolder.isEmpty() || rawFolder != m_lastRawFolder) {
        m_lastRawFolder = rawFolder.toString();
        m_lastFolder = storedFolder(m_lastRawFolder);
    }
    return StoredPath{m_lastFolder, path.mid(slash + 1)};
}

std::optional<QString> LibraryDatabase::write(const LibrarySearchRun &searchRun)
{
    const auto board = boardId(searchRun.board);
    if (!board)
        return m_error;
    const auto search = searchId(*board, searchRun.search);
    if (!search)
        return m_error;
    const QDateTime when = searchRun.endedAt.isValid() ? searchRun.endedAt : QDateTime::currentDateTimeUtc();
    QSqlQuery &updated = statement(QStringLiteral("UPDATE searches SET updated_at=? WHERE id=?"));
    if (!run(updated, {when.toSecsSinceEpoch(), *search}))
        return lastError(updated);
    return std::nullopt;
}

void LibraryDatabase::forgetIds()
{
    m_boards.clear();
    m_tags.clear();
    m_searches.clear();
    m_folders.clear();
}

QByteArray packTagIds(std::vector<qint64> ids)
{
    // Sorted and each once, so that a tag the board lists twice counts once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QByteArray packed;
    packed.reserve(qsizetype(ids.size()) * 8 + 2);
    packed += '[';
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            packed += ',';
        packed += QByteArray::number(ids[i]);
    }
    packed += ']';
    return packed;
}

std::vector<qint64> unpackTagIds(QStringView packed)
{
    std::vector<qint64> ids;
    if (!packed.startsWith(u'[') || !packed.endsWith(u']'))
        return ids;
    for (const QStringView part : packed.sliced(1, packed.size() - 2).tokenize(u',')) {
        bool ok = false;
        const qint64 id = part.toLongLong(&ok);
        if (ok)
            ids.push_back(id);
    }
    return ids;
}

QString storedFolder(const QString &folder)
{
    QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (!clean.endsWith(u'/'))
        clean += u'/';
    return clean;
}

StoredPath splitStoredPath(const QString &path)
{
    const QFileInfo info(path);
    return StoredPath{storedFolder(info.absolutePath()), info.fileName()};
}

QByteArray unpackListing(const QByteArray &packed)
{
    if (packed.size() < 4)
        return {};
    // Files written before zstd hold qCompress's format: a big-endian length,
    // whose first byte is never the first of zstd's magic number.
    if (qFromLittleEndian<quint32>(packed.constData()) != ZSTD_MAGICNUMBER) {
        if (qFromBigEndian<quint32>(packed.constData()) > quint32(maxListingBytes))
            return {};
        return qUncompress(packed);
    }
    const unsigned long long size = ZSTD_getFrameContentSize(packed.constData(), size_t(packed.size()));
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > maxListingBytes)
        return {};
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    const size_t got = ZSTD_decompress(text.data(), size_t(text.size()), packed.constData(), size_t(packed.size()));
    if (ZSTD_isError(got) || got != size)
        return {};
    return text;
}

} // namespace kestrelpix
