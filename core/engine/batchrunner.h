#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

class QThreadPool;

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "board/boardsettings.h"
#include "board/listingreply.h"
#include "board/post.h"
#include "board/listingurl.h"
#include "engine/batchfolder.h"
#include "engine/batchorder.h"
#include "engine/batchprogress.h"
#include "engine/filehasher.h"
#include "engine/folderindex.h"
#include "engine/listingpace.h"
#include "engine/retrypolicy.h"
#include "engine/transfer.h"
#include "library/library.h"
#include "library/librarypost.h"

#include <QHash>
#include <functional>

namespace kestrelpix {

class CurlMulti;

// One batch from its first listing page to its summary: requests the pages
// in order (one at first, then at most two at a time), turns each page's
// posts into file transfers, counts what ends how, and applies the stop
// rules: an empty page ends the paging, and so does a refused one.
//
// Posts whose file is already in the folder (one scan of it per batch) are
// not fetched, or only hashed when the order asks to verify them. Past the
// last page a board serves by number, pages go on below the lowest post id
// seen, one at a time: from the board's last numbered page, or from the
// first page the board refuses for its depth, whichever comes first.
class BatchRunner : public QObject, private Transfer::Listener
{
    Q_OBJECT

public:
    // How file transfers get a connection: the engine's host queue, which
    // every batch shares.
    class FileSlots
    {
    public:
        virtual void queue(Transfer &transfer, bool front) = 0;
        virtual void hopEnded(Transfer &transfer) = 0;
        virtual void forget(Transfer &transfer) = 0; // before it is deleted

    protected:
        ~FileSlots() = default;
    };

    BatchRunner(int id, const BatchOrder &order, const DownloadSettings &settings, CurlMulti &curl,
                QThreadPool &workers, FileSlots &fileSlots, ListingPace &pace, QObject *parent = nullptr);
    ~BatchRunner() override; // stops silently

    int id() const { return m_summary.batchId; }
    bool isFinished() const { return m_finished; }

    // What the batch saves is recorded in the library, which also tells
    // which posts to leave alone (deleted here) or to link (saved
    // elsewhere). Before begin(); none by default.
    void useLibrary(Library *library, bool links);

    void begin();
    // Stops every transfer, removing their temporary files, and finishes.
    void abort();
    void reportProgressIfChanged();

signals:
    void batchStarted(int batchId, const QString &folder);
    void pageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                  int alreadyThere, int filtered, int linked, int deletedHere);
    void pageFailed(int batchId, int page, const kestrelpix::Failure &failure);
    void postFailed(int batchId, int page, int index, const QString &id, const kestrelpix::Failure &failure);
    // A post left out by the batch's screen, and why.
    void postFiltered(int batchId, int page, int index, const QString &id, const QString &reason);
    void progress(const kestrelpix::BatchProgress &progress);
    void batchFinished(const kestrelpix::BatchSummary &summary);

private:
    enum class PostOutcome { Saved, Repaired, AlreadyThere, Filtered, Linked, DeletedHere, Failed };

    struct PageState {
        int posts = 0;
        int ended = 0;
        int saved = 0; // repaired ones included
        int failed = 0;
        int alreadyThere = 0;
        int filtered = 0;
        int linked = 0;
        int deletedHere = 0;
        Failure firstFailure;
    };
    struct ListingRun {
        std::unique_ptr<Transfer> transfer;
        int page = 0;
        qint64 beforeId = 0; // 0: asked for by its number
    };
    struct FileRun {
        std::unique_ptr<Transfer> transfer;
        int page = 0;
        int index = 0;
        QString id;
        bool repair = false; // replaces a file that did not match its checksum
        LibraryPost record;  // what the library keeps once it is saved
        bool original = false; // the post's original file, not a rendition
    };
    // A file already there, being hashed before it is taken as it is.
    struct FileCheck {
        int page = 0;
        int index = 0;
        QString id;
        QUrl address;
        Checksum expected;
        QString fileName; // the file there, inside the folder
        LibraryPost record;
    };

    Transfer::Listener &listener() { return *this; }
    void fileGrew(Transfer &transfer) override;
    void hopEnded(Transfer &transfer) override;
    void readyForHop(Transfer &transfer) override;
    void transferFinished(Transfer &transfer, const TransferResult &result) override;

    int listingsWanted() const;
    void requestPages();
    bool waitForLibrary();
    bool requestBelowLowestId();
    void requestListing(int page, qint64 beforeId);
    void startListingInPace(Transfer *transfer);
    void listingEnded(int page, bool numbered, const TransferResult &result);
    void pagingRefused(int page);
    void listingFailed(int page, const Failure &failure);
    void queuePosts(int page, const ListingPage &listing);
    void queuePost(int page, int index, const Post &plan, const QString &leaveOut, const nlohmann::json &listed,
                   const std::vector<Library::Copy> &copies);
    QHash<QString, std::vector<Library::Copy>> copiesToLink(const std::vector<Post> &plans,
                                                            const std::vector<QString> &leaveOut) const;
    LibraryPost libraryRecord(const Post &plan, const nlohmann::json &listed) const;
    void joinLibrary();
    void writeMissingSidecars();
    bool isKnownWhole(const QString &idText, const QString &path) const;
    bool isDeletedHere(const QString &idText) const;
    void fileThere(LibraryPost record, const QString &path);
    bool linkShared(int page, int index, const Post &plan, LibraryPost record,
                    const std::vector<Library::Copy> &copies);
    void fileSaved(LibraryPost record, const QString &path);
    void runOnWorkers(std::function<bool()> work, std::function<void(bool)> done);
    void startFile(FileRun run, const QUrl &address, const QString &baseName, const QString &extension,
                   const Checksum &expected);
    void checkFile(FileCheck check);
    void fileHashed(quint64 token, const QByteArray &hex);
    bool reachesPostsThere(const std::vector<Post> &plans, const std::vector<QString> &leaveOut) const;
    void postEnded(int page, int index, const QString &id, PostOutcome outcome, const Failure &failure = {},
                   const QString &reason = {});
    void stopWith(const Failure &failure);
    void dropTransfers();
    void retire(std::unique_ptr<Transfer> transfer);
    void maybeFinish();
    void finish();
    BatchProgress currentProgress() const;

    BatchOrder m_order;
    DownloadSettings m_settings;
    RetryPolicy m_retry;
    CurlMulti &m_curl;
    QThreadPool &m_workers;
    FileSlots &m_slots;
    ListingPace &m_pace;
    BatchFolder m_folder;
    ListingAccess m_access;
    QByteArray m_fileAgent;
    FolderIndex m_there;                  // empty unless the order skips existing files
    std::unique_ptr<FileHasher> m_hasher; // made at the first file to verify
    Library *m_library = nullptr;         // null: none, or one that cannot be used
    bool m_linkFiles = true;
    QHash<QString, Library::FolderEntry> m_recorded; // what the library says was saved here
    // Library work on the engine's workers, by token: its watcher and what
    // follows on this thread. Dropping one leaves its job to end unheard.
    struct WorkerRun {
        QFutureWatcher<bool> *watcher = nullptr; // a child of the runner
        std::function<void(bool)> done;
    };
    std::unordered_map<quint64, WorkerRun> m_workerRuns;
    quint64 m_nextWorkerRun = 0;

    int m_nextPage = 1;
    int m_lastNumberedPage = 1; // the last page asked for by its number
    qint64 m_lowestId = 0; // the lowest post id of the pages read; 0: none yet
    bool m_stopPaging = false;
    bool m_finished = false;
    bool m_waitingForLibrary = false; // for the library's writer to catch up before listing more
    bool m_recordingEnd = false; // done, waiting for the library to write the last records
    bool m_progressDirty = false;
    std::map<int, PageState> m_pages;
    std::unordered_map<const Transfer *, ListingRun> m_listings;
    std::unordered_map<const Transfer *, FileRun> m_files;
    std::unordered_map<quint64, FileCheck> m_checks;
    quint64 m_nextCheck = 0;
    std::vector<std::unique_ptr<Transfer>> m_ended; // deleted from the event loop
    BatchSummary m_summary;
};

} // namespace kestrelpix
