#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "library/librarypost.h"
#include "library/sqlitestatement.h"

struct sqlite3;

namespace kestrelpix {

class ListingPacker;

// The folder part and the name part of a saved file's path, as stored.
struct StoredPath {
    QString folder; // ends in '/'
    QString name;
};

// Where a post's listing is kept. A listing alone is a few hundred bytes,
// too small to pack well or cheaply, so the listings written together are
// packed as one group and each post names its part of the group's text.
struct ListingSlice {
    qint64 group = 0; // 0: none
    qint64 offset = 0;
    qint64 size = 0;
};

// One connection to the library's SQLite file and the statements both the
// reading side and the writer run. A connection belongs to the thread that
// opened it (Qt SQL's rule); each side opens its own.
class LibraryDatabase
{
public:
    LibraryDatabase();
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase &) = delete;
    LibraryDatabase &operator=(const LibraryDatabase &) = delete;

    // Opens the file (made owner-only when new), sets WAL and the busy
    // time-out and makes the tables when there are none, or brings those of
    // an older version up to date, keeping their rows. Never removes or
    // rewrites a file it cannot read: the error says what is wrong instead.
    std::optional<QString> open(const QString &path);
    bool isOpen() const { return m_db.isOpen(); }
    QSqlDatabase &db() { return m_db; }
    const QSqlDatabase &db() const { return m_db; }

    // The statement of this text, prepared at its first use on this
    // connection and kept: parsing the same few statements again for every
    // post cost SQLite more than running them. Run it with run().
    QSqlQuery &statement(const QString &sql);
    // Binds the values in order and runs the statement.
    static bool run(QSqlQuery &query, const QVariantList &values);

    // Packs the listings of the records about to be written, in the running
    // transaction; slices gets where each is kept, in the same order.
    std::optional<QString> storeListings(std::span<const QByteArray *const> listings,
                                         std::vector<ListingSlice> &slices);
    // Writes one saved file in the running transaction, its listing where
    // storeListings() put it (or, given none, kept by itself).
    std::optional<QString> write(const LibraryPost &post, const ListingSlice &listing = {});
    // The post's listing from its row's columns: either a slice of a group
    // or, in rows written by older versions, a listing packed by itself.
    QByteArray listingOf(const QByteArray &packed, const ListingSlice &slice);
    // Writes when a search last ran to its end, in the running transaction.
    std::optional<QString> write(const LibrarySearchRun &searchRun);
    // After a rollback the ids remembered from it may not exist.
    void forgetIds();

private:
    // The statements write() runs for every record.
    struct WriterStatements {
        explicit WriterStatements(sqlite3 *db);
        SqliteStatement insertPost;
        SqliteStatement updatePost;
        SqliteStatement addTag;
        SqliteStatement findTag;
        SqliteStatement upsertFile;
        SqliteStatement insertListings;
        SqliteStatement findSlice;
        SqliteStatement releaseListing;
        SqliteStatement dropListing;
    };
    WriterStatements &writerStatements();
    // A post's columns as stored, each empty when the record does not tell.
    struct PostColumns {
        const ListingSlice &listing;
        const QByteArray &tags;
    };
    // The post's row id; nothing on failure (m_error says why).
    std::optional<qint64> writePost(WriterStatements &w, qint64 board, const LibraryPost &post,
                                    const PostColumns &columns);
    static void bindPostFacts(SqliteStatement &statement, const LibraryPost &post, const PostColumns &columns);
    ListingPacker &packer();
    std::optional<QString> releaseSlice(qint64 group);
    StoredPath storedPathOf(const QString &path);
    // The id of a row found by key in known, or else made if missing and
    // remembered there.
    std::optional<qint64> idOf(QHash<QString, qint64> &known, const QString &key, const QString &insert,
                               const QString &select, const QVariantList &values);
    std::optional<qint64> boardId(const QString &board);
    std::optional<qint64> tagId(const LibraryTag &tag);
    std::optional<qint64> searchId(qint64 board, const QString &search);
    std::optional<qint64> folderId(const QString &folder); // as stored

    QString m_name;
    QSqlDatabase m_db;
    sqlite3 *m_handle = nullptr; // m_db's own, for the writer's statements
    std::unique_ptr<WriterStatements> m_writer;
    std::unique_ptr<ListingPacker> m_packer;
    QString m_lastRawFolder; // the folder of the last file written, as given
    QString m_lastFolder;    // and as stored
    qint64 m_lastGroup = 0;        // the group listingOf() unpacked last
    QByteArray m_lastGroupText;    // and its text
    // By their text; each is finished after use, so none holds a read open.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    QString m_error; // of the last id that could not be had
    QHash<QString, qint64> m_boards;
    QHash<QString, qint64> m_tags; // by category + '\n' + name
    QHash<QString, qint64> m_searches;
    QHash<QString, qint64> m_folders;
};

StoredPath splitStoredPath(const QString &path);
// A post's tags as its row keeps them: the tags' ids, sorted, each once, as a
// JSON array ("[3,17,2204]"), which SQLite's own JSON functions read too.
QByteArray packTagIds(std::vector<qint64> ids);
// The ids of such a text; none from anything else.
std::vector<qint64> unpackTagIds(QStringView packed);
// A post's listing as its row keeps it, back as the board's text; empty for
// one that cannot be read or would unpack past a listing page's cap.
QByteArray unpackListing(const QByteArray &packed);
// A folder as the library keys it: clean, absolute, ending in '/'.
QString storedFolder(const QString &folder);

} // namespace kestrelpix
