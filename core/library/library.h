#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/failure.h"
#include "library/librarydatabase.h"
#include "library/librarypost.h"

namespace kestrelpix {

// What was saved, where, from which board and search, with which tags: an
// SQLite file shared by every run of the program (the window and command
// lines at once). Records are written by one writer thread per process, in
// transactions of many records, so that the thread asking never waits on
// the disk; look-ups run on the thread that made the Library.
//
// A file that cannot be opened, is damaged, or fails later leaves the
// Library unusable with a problem() in plain words; nothing is removed or
// rewritten, and every call then answers "nothing known".
class Library
{
public:
    // The file in the user's data folder, the same for both programs.
    static QString defaultPath();
    // The path the settings name, else defaultPath().
    static QString choosePath(const QString &setting);

    explicit Library(const QString &path);
    ~Library(); // writes what is queued
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const QString &path() const { return m_path; }
    bool isUsable() const;
    // Why the library cannot be used (LibraryUnusable), if it cannot.
    std::optional<Failure> problem() const;

    // Queues a saved file's record; written within a second or at flush().
    void record(LibraryPost post);
    // Queues that a search ran to its end, after the records of its files.
    void record(LibrarySearchRun run);
    // Returns once every record queued so far is written (or failed).
    void flush();
    // Calls done on context's thread, from its event loop, once every record
    // queued so far is written (or failed), unless context is gone by then.
    // The thread that made the Library must run an event loop.
    void whenWritten(QObject *context, std::function<void()> done);
    // Whether the writer has fallen this far behind what was queued (a slow
    // disk, a post with many tags, another run holding the file): a batch
    // then lists no more posts until it has caught up, so that the records
    // waiting do not grow with the search.
    bool isBehind() const;
    void setBacklogLimit(quint64 records); // for tests; 4096 records by default

    // A file the library holds for a post in one folder.
    struct FolderEntry {
        QString fileName;
        bool complete = false; // the checksum and the board's listing are known
    };
    // The posts of a board recorded as saved into a folder, by post id.
    QHash<QString, FolderEntry> filesInFolder(const QString &board, const QString &folder) const;

    // A recorded file of the same post (same board and id), or of any post
    // with the same checksum from any board.
    struct Copy {
        QString path;
        QString checksumKind;
        QString checksum;
        QString extension;
    };
    std::vector<Copy> copiesOf(const QString &board, const QString &postId, const QString &checksumKind,
                               const QString &checksum) const;
    // The same for many posts of one board at once, by post id; a post with
    // no copy is absent. A listing page costs one look-up, not one per post.
    struct Wanted {
        QString postId;
        QString checksumKind;
        QString checksum;
    };
    QHash<QString, std::vector<Copy>> copiesOf(const QString &board, const std::vector<Wanted> &posts) const;

    // All the library knows of a post, without a file path.
    std::optional<LibraryPost> post(const QString &board, const QString &postId) const;

    // The saved files still there whose post's tags match every word: a
    // word matches a tag's name, or "category:name"; "-word" excludes; '*'
    // matches any run of characters. Sorted by path.
    QStringList find(const QString &words) const;

    // Of the files recorded: those still in their folders, and those
    // deleted from them since.
    struct Totals {
        QString board;
        QString search; // empty in the per-board totals
        int posts = 0;   // with a file recorded, there or deleted
        int files = 0;   // still there
        int deleted = 0; // no longer in their folders
        qint64 bytes = 0; // of the files there, as far as their sizes are known
        QDateTime lastSaved; // the newest file's; invalid: none
        // When the search last ran to its end (of a board: the latest of its
        // searches), whether or not it found anything new; lastSaved for a
        // search that has not run since the library began to keep this.
        QDateTime lastUpdated;
    };
    struct Stats {
        std::vector<Totals> boards;
        std::vector<Totals> searches;
    };
    // One listing of each folder tells which files are gone, rather than
    // a look-up per file.
    Stats stats() const;

private:
    class Writer;
    struct Waiting {
        quint64 count = 0;
        QPointer<QObject> context;
        std::function<void()> done;
    };

    void deliverWritten();

    void addCopies(const QString &board, std::span<const Wanted> posts,
                   QHash<QString, std::vector<Copy>> &copies) const;

    QString m_path;
    // Mutable for the statements it keeps prepared: looking up stays const.
    mutable LibraryDatabase m_reader;
    std::vector<Waiting> m_waiting;
    QTimer m_poll; // asks the writer while m_waiting is not empty
    quint64 m_backlogLimit = 4096; // records queued and not yet written
    std::unique_ptr<Writer> m_writer;
    std::optional<Failure> m_openProblem;
};

} // namespace kestrelpix
