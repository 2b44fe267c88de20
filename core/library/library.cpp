/*
 * Keeps the record of saved files in SQLite over two connections: one for look-ups on the caller's
 * thread, one owned by the Writer's thread. Records go into a queue under a mutex, and the Writer
 * takes the whole queue at once and writes it in a single transaction. Two running counts, records
 * queued and records dealt with, let flush(), whenWritten() and isBehind() tell how far it has
 * got. The first failure is kept as the Writer's problem, after which new records are dropped and
 * look-ups return empty. Copies are looked up in batches, tag searches are matched in memory, and
 * the statistics compare the recorded names with what the folders hold now.
 */
#include "library/library.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <map>
#include <span>
#include <mutex>
#include <thread>
#include <variant>

namespace kestrelpix {

namespace {

// Records wait at most this long before they are written, and are written
// sooner once this many are waiting: few transactions, each short. Each
// commit writes every page its inserts touched, and inserts by checksum and
// by tag touch pages all over: at the pace a fast connection brings small
// files (ten thousand a second), commits of up to 8192 records cost the
// writer a quarter less than commits of 2048, and a fifth less again than
// 512. The records waiting stay a few megabytes.
constexpr auto kWriteInterval = std::chrono::milliseconds(500);
constexpr size_t kWriteBatch = 8192;
// How often a batch waiting for its last records asks whether they are written.
constexpr int kWrittenPollMs = 5;

Failure unusable(const QString &path, const QString &reason)
{
    return Failure{FailureKind::LibraryUnusable, 0, reason, path};
}

// A word of a look-up as an SQLite GLOB pattern: '*' stays the wildcard,
// the GLOB's other special characters match themselves.
QString globPattern(QStringView word)
{
    // Only '?' and '[' need wrapping in a set of one character; a ']' with no open set already
    // matches itself. So "a?b*" becomes "a[?]b*", which still matches "a?bc" but not "axb".
    QString pattern;
    pattern.reserve(word.size());
    for (const QChar c : word) {
        if (c == u'?')
            pattern += u"[?]";
        else if (c == u'[')
            pattern += u"[[]";
        else
            pattern += c;
    }
    return pattern;
}

} // namespace

// The one thread of the process that writes: takes the queued records every
// kWriteInterval (or when kWriteBatch wait, or flush() asks) and writes them
// in one transaction on a connection of its own.
class Library::Writer
{
public:
    using Record = std::variant<LibraryPost, LibrarySearchRun>;

    // The thread starts inside the initialiser list and opens the file itself, so a failure to
    // open does not show here but later, through problem().
    explicit Writer(const QString &path)
        : m_path(path)
        , m_thread([this] { run(); })
    {
    }

    // The flag is set under the mutex so that the thread cannot miss it between testing its
    // condition and going to sleep. The join lasts until the records still queued are written or
    // have failed.
    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Once a write has failed nothing will empty the queue again, so later records are dropped
    // rather than piled up in memory.
    void add(Record record)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_problem)
                return;
            m_queue.push_back(std::move(record));
            ++m_queued;
            wake = m_queue.size() >= kWriteBatch;
        }
        // Smaller queues wake nobody: the thread's timed wait picks them up within kWriteInterval.
        // Notifying after the lock is released spares the thread from waking straight into a held
        // mutex.
        if (wake)
            m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        // The target is fixed at the call, so records that other callers add meanwhile do not
        // prolong the wait. A failed or ended writer ends the wait too, since its count may never
        // get there.
        const quint64 target = m_queued;
        m_flushWanted = true;
        m_wake.notify_one();
        m_written.wait(lock, [&] { return m_done >= target || m_problem || m_ended; });
    }

    // Asks for what is queued to be written now, without waiting for it:
    // the count that hasWritten() then reaches.
    quint64 writeSoon()
    {
        const std::lock_guard lock(m_mutex);
        m_flushWanted = true;
        m_wake.notify_one();
        return m_queued;
    }

    // Answers 0 once the writer has failed or ended: the remaining count would never fall, and a
    // caller waiting for isBehind() to clear would wait for good.
    quint64 backlog() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problem || m_ended ? 0 : m_queued - m_done;
    }

    // True also after a failure, so that whoever waits is released; problem() tells whether the
    // records were really kept.
    bool hasWritten(quint64 count) const
    {
        const std::lock_guard lock(m_mutex);
        return m_done >= count || m_problem || m_ended;
    }

    std::optional<QString> problem() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problem;
    }

private:
    void run()
    {
        // Opened here and not in the constructor, because a Qt database connection may be used
        // only from the thread that created it.
        LibraryDatabase db;
        if (auto problem = db.open(m_path)) {
            end(problem);
            return;
        }
        // The writer's inserts land all over the indexes by checksum and by
        // tag: with 16 MB of them in memory, a large batch reads and writes
        // far fewer pages again. The look-ups keep the smaller default.
        QSqlQuery(db.db()).exec(QStringLiteral("PRAGMA cache_size=-16384"));
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The condition is tested under the lock before sleeping, so a request made while the
            // last batch was being written is seen at once. The wait gives the mutex up while it
            // sleeps.
            m_wake.wait_for(lock, kWriteInterval,
                            [&] { return m_stopping || m_flushWanted || m_queue.size() >= kWriteBatch; });
            // Cleared under the same lock that takes the queue: a flush() that comes during the
            // writing sets it again and gets a round of its own.
            m_flushWanted = false;
            std::vector<Record> batch;
            batch.swap(m_queue);
            // Counts the records up to and including this batch. With 300 done and 50 waiting it
            // is 350; if 20 more arrive during the writing, m_queued becomes 370 and the backlog
            // afterwards is 20.
            const quint64 upTo = m_queued;
            const bool stopping = m_stopping;
            // The disk work runs without the lock, so add() does not wait for a transaction.
            lock.unlock();
            std::optional<QString> problem;
            if (!batch.empty())
                problem = writeAll(db, batch);
            lock.lock();
            // Moves on even when the batch failed. The problem is set under the same lock, so a
            // waiter that wakes sees both together.
            m_done = upTo;
            if (problem) {
                m_problem = problem;
                // Drops what arrived while the failing batch was being written.
                m_queue.clear();
            }
            m_written.notify_all();
            // Uses the value copied before the write. If the stop came during the write, the loop
            // goes round once more, without sleeping, and takes what was queued in between.
            if (m_problem || (stopping && m_queue.empty()))
                break;
        }
        m_ended = true;
        m_written.notify_all();
    }

    static std::optional<QString> writeAll(LibraryDatabase &db, const std::vector<Record> &batch)
    {
        QSqlQuery query(db.db());
        // IMMEDIATE takes SQLite's write lock at the start, so another process holding it is met
        // here, before anything is inserted, and not halfway through the batch.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return query.lastError().text();
        // Rows inserted since BEGIN vanish with the rollback, so ids remembered for them must be
        // forgotten as well, or later records would point at rows that do not exist.
        const auto fail = [&](const QString &problem) {
            query.exec(QStringLiteral("ROLLBACK"));
            db.forgetIds();
            return problem;
        };
        // Points into the batch instead of copying the texts; the batch is const and outlives this
        // list.
        std::vector<const QByteArray *> listings;
        for (const Record &record : batch) {
            if (const auto *post = std::get_if<LibraryPost>(&record); post && !post->listing.isEmpty())
                listings.push_back(&post->listing);
        }
        std::vector<ListingSlice> slices;
        if (auto problem = db.storeListings(listings, slices))
            return fail(*problem);
        // Slices are matched to posts by order, counting only posts that have a listing. For posts
        // with listing A, none and B, the first takes slices[0], the second an empty slice and the
        // third slices[1]. Both loops must therefore use the same test for an empty listing.
        size_t next = 0;
        for (const Record &record : batch) {
            std::optional<QString> problem;
            if (const auto *post = std::get_if<LibraryPost>(&record))
                problem = db.write(*post, post->listing.isEmpty() ? ListingSlice{} : slices[next++]);
            else
                problem = db.write(std::get<LibrarySearchRun>(record));
            if (problem)
                return fail(*problem);
        }
        if (!query.exec(QStringLiteral("COMMIT"))) {
            // The text is taken before the ROLLBACK, which runs on the same query and replaces its
            // last error.
            const QString problem = query.lastError().text();
            query.exec(QStringLiteral("ROLLBACK"));
            db.forgetIds();
            return problem;
        }
        return std::nullopt;
    }

    // For a failure before the loop in run(), when the mutex is not yet held. It also releases a
    // flush() that is already waiting.
    void end(const std::optional<QString> &problem)
    {
        const std::lock_guard lock(m_mutex);
        m_problem = problem;
        m_ended = true;
        m_written.notify_all();
    }

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::vector<Record> m_queue;
    // Both counts run over the Writer's whole life and never go down; m_done never passes
    // m_queued.
    quint64 m_queued = 0;
    quint64 m_done = 0;
    bool m_flushWanted = false;
    bool m_stopping = false;
    bool m_ended = false;
    std::optional<QString> m_problem;
    std::thread m_thread; // last: started once everything above is made
};

QString Library::defaultPath()
{
    // Shared by the window and the command line, whose application names differ.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/kestrelpix/library.sqlite");
}

QString Library::choosePath(const QString &setting)
{
    return setting.isEmpty() ? defaultPath() : setting;
}

// The path is made absolute so that both connections open the same file, whatever the working
// directory becomes later.
Library::Library(const QString &path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    // With no writer made, m_writer stays null. That is why the methods below test it, or ask
    // isUsable(), before they use it.
    if (auto problem = m_reader.open(m_path)) {
        m_openProblem = unusable(m_path, *problem);
        return;
    }
    m_writer = std::make_unique<Writer>(m_path);
    // The writer is asked rather than made to post to this thread: a few
    // milliseconds late at a batch's end, and only while someone waits.
    m_poll.setInterval(kWrittenPollMs);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { deliverWritten(); });
}

// Defined here because Writer is complete only in this file. Destroying m_writer writes out the
// queue; callbacks still in m_waiting are dropped without being called.
Library::~Library() = default;

bool Library::isUsable() const
{
    return !problem();
}

std::optional<Failure> Library::problem() const
{
    if (m_openProblem)
        return m_openProblem;
    // Reached only when the file opened, so m_writer is not null here.
    if (const auto problem = m_writer->problem())
        return unusable(m_path, *problem);
    return std::nullopt;
}

void Library::record(LibraryPost post)
{
    // A record without a board or an id could not be found again by the look-ups, which go by
    // both, so it is left out silently.
    if (m_writer && !post.board.isEmpty() && !post.postId.isEmpty())
        m_writer->add(std::move(post));
}

void Library::record(LibrarySearchRun run)
{
    if (m_writer && !run.board.isEmpty() && !run.search.isEmpty())
        m_writer->add(std::move(run));
}

void Library::flush()
{
    if (m_writer)
        m_writer->flush();
}

bool Library::isBehind() const
{
    // With the limit at 4096, 10000 records queued and 5904 done count as behind; one more done
    // and they do not.
    return m_writer && m_writer->backlog() >= m_backlogLimit;
}

void Library::setBacklogLimit(quint64 records)
{
    // At least 1: a limit of 0 would be reached by an empty backlog, and the library would count
    // as behind for ever.
    m_backlogLimit = std::max<quint64>(records, 1);
}

void Library::whenWritten(QObject *context, std::function<void()> done)
{
    if (!m_writer) {
        // With no writer there is nothing to wait for, but done still runs from the event loop and
        // not inside this call, as in the ordinary case.
        QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
        return;
    }
    // The count returned covers the records queued up to now, so later ones do not delay this
    // callback.
    m_waiting.push_back(Waiting{m_writer->writeSoon(), context, std::move(done)});
    m_poll.start();
}

void Library::deliverWritten()
{
    // The finished entries are moved out first, so that m_waiting and the timer are settled before
    // anything is posted.
    std::vector<Waiting> ready;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (m_writer->hasWritten(it->count)) {
            ready.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (m_waiting.empty())
        m_poll.stop();
    for (Waiting &waiting : ready) {
        // The queued call runs on the context's thread, and Qt discards it if the context is
        // destroyed before it is delivered.
        if (waiting.context)
            QMetaObject::invokeMethod(waiting.context.data(), std::move(waiting.done), Qt::QueuedConnection);
    }
}

QHash<QString, Library::FolderEntry> Library::filesInFolder(const QString &board, const QString &folder) const
{
    QHash<QString, FolderEntry> entries;
    if (!isUsable())
        return entries;
    QSqlQuery query(m_reader.db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT p.post_id, f.name,"
        " p.checksum IS NOT NULL AND (p.listing IS NOT NULL OR p.listing_group IS NOT NULL)"
        " FROM files f JOIN folders d ON d.id=f.folder JOIN posts p ON p.id=f.post JOIN boards b ON b.id=p.board"
        " WHERE d.path=? AND b.name=?"));
    // The folder must be in the form the database stores, or the comparison with d.path finds
    // nothing.
    query.addBindValue(storedFolder(folder));
    query.addBindValue(board);
    if (!query.exec())
        return entries;
    while (query.next())
        entries.insert(query.value(0).toString(), FolderEntry{query.value(1).toString(), query.value(2).toBool()});
    return entries;
}

std::vector<Library::Copy> Library::copiesOf(const QString &board, const QString &postId, const QString &checksumKind,
                                             const QString &checksum) const
{
    // A post without a copy is absent from the hash, and value() then gives an empty list.
    return copiesOf(board, {Wanted{postId, checksumKind, checksum}}).value(postId);
}

// Asked once for each listing page: the statement is prepared once for
// a fixed number of posts, the slots a page leaves unused bound to nothing.
constexpr qsizetype kCopiesPerQuery = 100;

QHash<QString, std::vector<Library::Copy>> Library::copiesOf(const QString &board,
                                                            const std::vector<Wanted> &posts) const
{
    QHash<QString, std::vector<Copy>> copies;
    if (!isUsable())
        return copies;
    // 250 posts are asked for in slices of 100, 100 and 50, which all add to the same hash.
    for (size_t first = 0; first < posts.size(); first += kCopiesPerQuery) {
        const size_t count = std::min(size_t(kCopiesPerQuery), posts.size() - first);
        addCopies(board, std::span(posts).subspan(first, count), copies);
    }
    return copies;
}

void Library::addCopies(const QString &board, std::span<const Wanted> posts,
                        QHash<QString, std::vector<Copy>> &copies) const
{
    // Built once, since the text does not depend on the call. Both %1 get the same 100 marks,
    // which with the board makes 201 values. The second column tells the halves apart: 1 for a
    // match by board and id, 0 for one by checksum.
    static const QString sql = [] {
        QString marks = QStringLiteral("?");
        for (qsizetype i = 1; i < kCopiesPerQuery; ++i)
            marks += QStringLiteral(",?");
        return QStringLiteral("SELECT p.post_id, 1, d.path || f.name, p.checksum_kind, p.checksum, p.extension"
                              " FROM posts p JOIN files f ON f.post=p.id JOIN folders d ON d.id=f.folder"
                              " WHERE p.board=(SELECT id FROM boards WHERE name=?) AND p.post_id IN (%1)"
                              " UNION ALL SELECT p.post_id, 0, d.path || f.name, p.checksum_kind, p.checksum,"
                              " p.extension FROM posts p JOIN files f ON f.post=p.id JOIN folders d ON d.id=f.folder"
                              " WHERE p.checksum IN (%1)")
            .arg(marks);
    }();
    // Several posts asked for may share a checksum, hence the multi-hash. Its pointers lead into
    // the caller's posts, which outlive this call.
    QMultiHash<QString, const Wanted *> byChecksum;
    QVariantList values;
    values.reserve(1 + 2 * kCopiesPerQuery);
    values.append(board);
    for (const Wanted &post : posts) {
        values.append(post.postId);
        if (!post.checksum.isEmpty())
            byChecksum.insert(post.checksum, &post);
    }
    // A NULL inside IN (...) equals no value, so the padding adds no rows.
    const QVariant nothing(QMetaType::fromType<QString>());
    // Values are bound by position: the board, 100 ids, then 100 checksums. With 50 posts, 50
    // NULLs must follow the ids, or the checksums would land in the id slots.
    while (values.size() < 1 + kCopiesPerQuery)
        values.append(nothing);
    // There is at most one checksum for each post, so these cannot overflow their 100 slots.
    for (auto it = byChecksum.keyBegin(); it != byChecksum.keyEnd(); ++it)
        values.append(*it);
    while (values.size() < 1 + 2 * kCopiesPerQuery)
        values.append(nothing);

    QSqlQuery &query = m_reader.statement(sql);
    if (!LibraryDatabase::run(query, values))
        return;
    // A file found both as the same post and by its checksum counts once.
    const auto add = [&copies](const QString &postId, const Copy &copy) {
        // The entry is created only when a copy is found, which keeps posts without one absent
        // from the result.
        std::vector<Copy> &list = copies[postId];
        if (std::none_of(list.cbegin(), list.cend(), [&](const Copy &known) { return known.path == copy.path; }))
            list.push_back(copy);
    };
    while (query.next()) {
        const Copy copy{query.value(2).toString(), query.value(3).toString(), query.value(4).toString(),
                        query.value(5).toString()};
        // The same post counts as a copy even if its recorded checksum differs from the one
        // wanted; the Copy carries the recorded one for the caller to compare.
        if (query.value(1).toInt() == 1) {
            add(query.value(0).toString(), copy);
            continue;
        }
        // Walks the entries with this checksum, which QMultiHash keeps next to each other. The
        // statement compared the checksum text alone, so the kind is checked here, and one row can
        // serve several posts.
        for (auto it = byChecksum.constFind(copy.checksum); it != byChecksum.cend() && it.key() == copy.checksum;
             ++it) {
            if ((*it)->checksumKind == copy.checksumKind)
                add((*it)->postId, copy);
        }
    }
    query.finish(); // no read left open between pages
}

std::optional<LibraryPost> Library::post(const QString &board, const QString &postId) const
{
    if (!isUsable())
        return std::nullopt;
    QSqlQuery query(m_reader.db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT p.tags, p.checksum_kind, p.checksum, p.size, p.extension, p.rating, p.source, p.listing,"
        " p.listing_group, p.listing_at, p.listing_size"
        " FROM posts p JOIN boards b ON b.id=p.board WHERE b.name=? AND p.post_id=?"));
    query.addBindValue(board);
    query.addBindValue(postId);
    if (!query.exec() || !query.next())
        return std::nullopt;
    LibraryPost post;
    post.board = board;
    post.postId = postId;
    // Every column needed is read before the query is used again for the tags, which discards this
    // row.
    const std::vector<qint64> tagIds = unpackTagIds(query.value(0).toString());
    post.checksumKind = query.value(1).toString();
    post.checksum = query.value(2).toString();
    // -1 stands for a size that is not recorded, to keep it apart from an empty file.
    post.size = query.value(3).isNull() ? -1 : query.value(3).toLongLong();
    post.extension = query.value(4).toString();
    post.rating = query.value(5).toString();
    post.source = query.value(6).toString();
    post.listing = m_reader.listingOf(query.value(7).toByteArray(),
                                      ListingSlice{query.value(8).toLongLong(), query.value(9).toLongLong(),
                                                   query.value(10).toLongLong()});

    if (tagIds.empty())
        return post;
    // Numbers read back as numbers: nothing of the file's text reaches the
    // statement's.
    QStringList ids;
    ids.reserve(qsizetype(tagIds.size()));
    for (const qint64 id : tagIds)
        ids.append(QString::number(id));
    // If this look-up fails, the post is still returned, only without its tags.
    if (query.exec(QStringLiteral("SELECT name, category FROM tags WHERE id IN (%1) ORDER BY name")
                       .arg(ids.join(u',')))) {
        while (query.next())
            post.tags.push_back(LibraryTag{query.value(0).toString(), query.value(1).toString()});
    }
    return post;
}

QStringList Library::find(const QString &words) const
{
    QStringList paths;
    if (!isUsable())
        return paths;
    // The tags each word matches, then every file's post against them: a
    // post keeps its tags in its own row, not indexed by tag.
    struct Word {
        QSet<qint64> tags;
        bool exclude = false;
    };
    // Stays empty for a search without words, and then every recorded file that still exists is
    // found.
    std::vector<Word> wanted;
    QSqlQuery query(m_reader.db());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT id FROM tags WHERE name GLOB ? OR category || ':' || name GLOB ?")))
        return paths;
    for (const QString &text : words.split(u' ', Qt::SkipEmptyParts)) {
        Word word;
        // A lone "-" is not an exclusion but is looked up as a tag of that name.
        word.exclude = text.size() > 1 && text.startsWith(u'-');
        const QString pattern = globPattern(word.exclude ? QStringView(text).mid(1) : QStringView(text));
        query.bindValue(0, pattern); // the name
        query.bindValue(1, pattern); // the category and name
        if (!query.exec())
            return paths;
        while (query.next())
            word.tags.insert(query.value(0).toLongLong());
        // A word no tag matches leaves nothing to find; one excluded is no test.
        if (word.tags.isEmpty() && !word.exclude)
            return paths;
        if (!word.tags.isEmpty())
            wanted.push_back(std::move(word));
    }
    // With "cat" matching tags 3 and 7 and "-dog" matching 9, a post with tags 3 and 5 passes, one
    // with 3 and 9 fails on the second word, and one with only 5 fails on the first.
    const auto matches = [&wanted](const std::vector<qint64> &tags) {
        return std::all_of(wanted.cbegin(), wanted.cend(), [&tags](const Word &word) {
            const bool has = std::any_of(tags.cbegin(), tags.cend(), [&word](qint64 id) { return word.tags.contains(id); });
            return has != word.exclude;
        });
    };
    if (!query.exec(QStringLiteral(
            "SELECT d.path || f.name, p.tags FROM files f JOIN folders d ON d.id=f.folder JOIN posts p ON p.id=f.post"
            " ORDER BY d.path, f.name")))
        return paths;
    while (query.next()) {
        if (!matches(unpackTagIds(query.value(1).toString())))
            continue;
        const QString path = query.value(0).toString();
        // The disk is asked last, and only for files whose tags match.
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

Library::Stats Library::stats() const
{
    Stats stats;
    if (!isUsable())
        return stats;
    QSqlQuery query(m_reader.db());
    query.setForwardOnly(true);
    // Every file once, by folder, with its post's board and its search.
    if (!query.exec(QStringLiteral(
            "SELECT d.path, f.name, f.post, p.size, f.saved_at, b.name, f.search, s.text, sb.name"
            " FROM files f JOIN folders d ON d.id=f.folder JOIN posts p ON p.id=f.post JOIN boards b ON b.id=p.board"
            " LEFT JOIN searches s ON s.id=f.search LEFT JOIN boards sb ON sb.id=s.board"
            " ORDER BY f.folder")))
        return stats;

    struct Tally {
        Totals totals;
        QSet<qint64> posts;
    };
    std::map<QString, Tally> boards;                         // by name
    std::map<std::pair<QString, QString>, Tally> searches;   // by board and text
    // Posts go into a set because one post may have several files. A deleted file adds no bytes
    // but still counts for its post and for lastSaved.
    const auto count = [](Tally &tally, qint64 post, qint64 size, bool there, const QDateTime &saved) {
        tally.posts.insert(post);
        if (there) {
            ++tally.totals.files;
            tally.totals.bytes += std::max<qint64>(size, 0);
        } else {
            ++tally.totals.deleted;
        }
        if (!tally.totals.lastSaved.isValid() || saved > tally.totals.lastSaved)
            tally.totals.lastSaved = saved;
    };

    std::optional<QString> folder;
    QSet<QString> names; // of the files in *folder now
    while (query.next()) {
        const QString fileFolder = query.value(0).toString();
        // The rows come sorted by folder, so each folder is read once and only one set of names is
        // held. The optional starts empty, so the first row always differs.
        if (fileFolder != folder) {
            folder = fileFolder;
            names.clear();
            // Hidden and system files are included, or a recorded one would be taken for deleted.
            // A folder that is gone lists nothing, so its files all count as deleted.
            QDirIterator entries(fileFolder, QDir::Files | QDir::Hidden | QDir::System);
            while (entries.hasNext()) {
                entries.next();
                names.insert(entries.fileName());
            }
        }
        const bool there = names.contains(query.value(1).toString());
        const qint64 post = query.value(2).toLongLong();
        const qint64 size = query.value(3).isNull() ? 0 : query.value(3).toLongLong();
        const QDateTime saved = QDateTime::fromSecsSinceEpoch(query.value(4).toLongLong(), Qt::UTC);
        const QString board = query.value(5).toString();
        count(boards[board], post, size, there, saved);
        // A file saved without a search counts for its board alone. The key uses the search's own
        // board, not the post's.
        if (!query.value(6).isNull())
            count(searches[{query.value(8).toString(), query.value(7).toString()}], post, size, there, saved);
    }

    // A search that ran and found nothing has no file, and counts all the same.
    if (query.exec(QStringLiteral("SELECT b.name, s.text, s.updated_at FROM searches s JOIN boards b ON b.id=s.board"
                                  " WHERE s.updated_at IS NOT NULL"))) {
        while (query.next()) {
            const QString board = query.value(0).toString();
            // Makes an entry for a board whose searches have found nothing, without touching one
            // that is there.
            boards.try_emplace(board);
            searches[{board, query.value(1).toString()}].totals.lastUpdated =
                QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
        }
    }

    // Searches come before boards, because each passes its lastUpdated up to its board. A board
    // with searches last updated on Monday and Thursday gets Thursday.
    for (auto &[key, tally] : searches) {
        Totals &totals = tally.totals;
        totals.board = key.first;
        totals.search = key.second;
        totals.posts = int(tally.posts.size());
        if (!totals.lastUpdated.isValid())
            totals.lastUpdated = totals.lastSaved;
        QDateTime &board = boards[key.first].totals.lastUpdated;
        if (!board.isValid() || totals.lastUpdated > board)
            board = totals.lastUpdated;
        stats.searches.push_back(totals);
    }
    for (auto &[name, tally] : boards) {
        Totals &totals = tally.totals;
        totals.board = name;
        totals.posts = int(tally.posts.size());
        // Applies to a board none of whose searches gave a time, such as one whose files were
        // saved without a search.
        if (!totals.lastUpdated.isValid())
            totals.lastUpdated = totals.lastSaved;
        // The map is ordered by name, so the boards come out sorted, as the searches did by board
        // and then text.
        stats.boards.push_back(totals);
    }
    return stats;
}

} // namespace kestrelpix
