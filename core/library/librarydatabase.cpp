#include "library/librarydatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

#include <atomic>
#include <iterator>
#include <vector>

#include <zlib.h>

namespace kestrelpix {

namespace {

constexpr int kSchemaVersion = 2;
// Another run writing at the same moment holds the file this long at most:
// one batch of records in a transaction.
constexpr int kBusyTimeoutMs = 10000;
constexpr qsizetype kRememberedTags = 20000;

const char *const kSchema[] = {
    "CREATE TABLE boards(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE searches(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
    " text TEXT NOT NULL, updated_at INTEGER, UNIQUE(board, text))",
    "CREATE TABLE posts(id INTEGER PRIMARY KEY, board INTEGER NOT NULL REFERENCES boards(id),"
    " post_id TEXT NOT NULL, checksum_kind TEXT, checksum TEXT, size INTEGER, extension TEXT,"
    " rating TEXT, source TEXT, listing BLOB, UNIQUE(board, post_id))",
    "CREATE INDEX posts_by_checksum ON posts(checksum) WHERE checksum IS NOT NULL",
    "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL,"
    " UNIQUE(name, category))",
    "CREATE TABLE post_tags(post INTEGER NOT NULL REFERENCES posts(id), tag INTEGER NOT NULL REFERENCES tags(id),"
    " PRIMARY KEY(post, tag)) WITHOUT ROWID",
    "CREATE INDEX post_tags_by_tag ON post_tags(tag, post)",
    "CREATE TABLE files(id INTEGER PRIMARY KEY, post INTEGER NOT NULL REFERENCES posts(id),"
    " folder TEXT NOT NULL, name TEXT NOT NULL, search INTEGER REFERENCES searches(id),"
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
};

QString newerVersion()
{
    return QObject::tr("it was made by a newer version of Kestrelpix");
}

QString lastError(const QSqlQuery &query)
{
    return query.lastError().text();
}

QVariant orNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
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

// A post's listing is a kilobyte or two. zlib's default state (a 32 KB
// window and a 64 KB table, made and cleared for every call) costs more
// than compressing such a text, which a small one does about as well.
// Stored as qUncompress reads it: the length, big-endian, then the stream.
QByteArray packListing(const QByteArray &text)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 11, 3, Z_DEFAULT_STRATEGY) != Z_OK)
        return qCompress(text);
    QByteArray packed(4 + qsizetype(deflateBound(&stream, uLong(text.size()))), Qt::Uninitialized);
    qToBigEndian(quint32(text.size()), packed.data());
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data() + 4);
    stream.avail_out = uInt(packed.size() - 4);
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    const qsizetype size = 4 + qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (!done)
        return qCompress(text);
    packed.resize(size);
    return packed;
}

} // namespace

LibraryDatabase::~LibraryDatabase()
{
    if (m_name.isEmpty())
        return;
    m_statements.clear(); // before the connection they belong to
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

std::optional<qint64> LibraryDatabase::idOf(const QString &insert, const QString &select, const QVariantList &values)
{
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
    return id;
}

std::optional<qint64> LibraryDatabase::boardId(const QString &board)
{
    if (const auto found = m_boards.constFind(board); found != m_boards.cend())
        return *found;
    const auto id = idOf(QStringLiteral("INSERT OR IGNORE INTO boards(name) VALUES(?)"),
                         QStringLiteral("SELECT id FROM boards WHERE name=?"), {board});
    if (id)
        m_boards.insert(board, *id);
    return id;
}

std::optional<qint64> LibraryDatabase::tagId(const LibraryTag &tag)
{
    const QString key = tag.category + u'\n' + tag.name;
    if (const auto found = m_tags.constFind(key); found != m_tags.cend())
        return *found;
    // A null text would be bound as NULL, which the column refuses.
    const QString category = tag.category.isEmpty() ? QStringLiteral("") : tag.category;
    const auto id = idOf(QStringLiteral("INSERT OR IGNORE INTO tags(name, category) VALUES(?, ?)"),
                         QStringLiteral("SELECT id FROM tags WHERE name=? AND category=?"), {tag.name, category});
    if (id) {
        // A board has far more tags than one run meets again; the ids only
        // save look-ups, so they are forgotten rather than let grow.
        if (m_tags.size() >= kRememberedTags)
            m_tags.clear();
        m_tags.insert(key, *id);
    }
    return id;
}

std::optional<qint64> LibraryDatabase::searchId(qint64 board, const QString &search)
{
    const QString key = QString::number(board) + u'\n' + search;
    if (const auto found = m_searches.constFind(key); found != m_searches.cend())
        return *found;
    const auto id = idOf(QStringLiteral("INSERT OR IGNORE INTO searches(board, text) VALUES(?, ?)"),
                         QStringLiteral("SELECT id FROM searches WHERE board=? AND text=?"), {board, search});
    if (id)
        m_searches.insert(key, *id);
    return id;
}

std::optional<QString> LibraryDatabase::write(const LibraryPost &post)
{
    // A rolled-back transaction may have taken ids with it.
    const auto board = boardId(post.board);
    if (!board)
        return m_error;

    QSqlQuery &upsert = statement(QStringLiteral(
        "INSERT INTO posts(board, post_id, checksum_kind, checksum, size, extension, rating, source, listing)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(board, post_id) DO UPDATE SET"
        " checksum_kind=coalesce(excluded.checksum_kind, checksum_kind),"
        " checksum=coalesce(excluded.checksum, checksum), size=coalesce(excluded.size, size),"
        " extension=coalesce(excluded.extension, extension), rating=coalesce(excluded.rating, rating),"
        " source=coalesce(excluded.source, source), listing=coalesce(excluded.listing, listing)"
        " RETURNING id"));
    const bool upserted = run(upsert, {*board, post.postId, orNull(post.checksumKind), orNull(post.checksum),
                                       post.size >= 0 ? QVariant(post.size) : QVariant(QMetaType::fromType<qint64>()),
                                       orNull(post.extension), orNull(post.rating), orNull(post.source),
                                       post.listing.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                                              : QVariant(packListing(post.listing))});
    if (!upserted || !upsert.next())
        return lastError(upsert);
    const qint64 postRow = upsert.value(0).toLongLong();
    upsert.finish();

    if (!post.tags.empty()) {
        QSqlQuery &unlink = statement(QStringLiteral("DELETE FROM post_tags WHERE post=?"));
        if (!run(unlink, {postRow}))
            return lastError(unlink);
        QSqlQuery &link = statement(QStringLiteral("INSERT OR IGNORE INTO post_tags(post, tag) VALUES(?, ?)"));
        for (const LibraryTag &tag : post.tags) {
            const auto tagRow = tagId(tag);
            if (!tagRow)
                return m_error;
            if (!run(link, {postRow, *tagRow}))
                return lastError(link);
        }
    }

    if (post.filePath.isEmpty())
        return std::nullopt;
    std::optional<qint64> search;
    if (!post.search.isEmpty() && !(search = searchId(*board, post.search)))
        return m_error;
    const StoredPath path = splitStoredPath(post.filePath);
    // A file found there, not saved now, keeps the time it was saved at: a run
    // that brings nothing new leaves "last saved" where it was.
    const bool saved = post.savedAt.isValid();
    const QDateTime when = saved ? post.savedAt : QDateTime::currentDateTimeUtc();
    QSqlQuery &file = statement(QStringLiteral(
        "INSERT INTO files(post, folder, name, search, saved_at) VALUES(?, ?, ?, ?, ?)"
        " ON CONFLICT(folder, name) DO UPDATE SET post=excluded.post,"
        " search=coalesce(excluded.search, search),"
        " saved_at=CASE WHEN ? THEN excluded.saved_at ELSE saved_at END"));
    if (!run(file, {postRow, path.folder, path.name, search ? QVariant(*search) : QVariant(QMetaType::fromType<qint64>()),
                    when.toSecsSinceEpoch(), saved}))
        return lastError(file);
    return std::nullopt;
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

} // namespace kestrelpix
