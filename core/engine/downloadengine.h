#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <memory>

#include "board/boardsettings.h"
#include "engine/batchorder.h"
#include "engine/batchprogress.h"
#include "engine/batchrunner.h"
#include "engine/curlmulti.h"
#include "engine/failure.h"
#include "engine/hostqueue.h"

namespace kestrelpix {

// Runs batches: requests their listing pages and downloads every post's file
// into the batch folder. All network work is asynchronous on this thread's
// event loop; the caller's thread never waits. The window and the command
// line only talk to this class.
class DownloadEngine : public QObject, private BatchRunner::FileSlots
{
    Q_OBJECT

public:
    // At most this many files at once from one host, whatever `jobs` says:
    // servers and CDNs throttle or refuse more.
    static constexpr int maxTransfersPerHost = 6;

    explicit DownloadEngine(const DownloadSettings &settings = {}, QObject *parent = nullptr);
    ~DownloadEngine() override;

    // The library every later batch records into and asks (see
    // BatchRunner::useLibrary); links: hard links, else copies. Null: none.
    // The library must outlive the batches.
    void setLibrary(Library *library, bool links = true);

    // Starts a batch at once and returns its id (1, 2, ...). The outcome,
    // including a folder that cannot be made, arrives through the signals.
    int startBatch(const BatchOrder &order);

    // Stops every batch: transfers are aborted, their temporary files removed.
    // Called from inside one of this engine's signals, it takes effect once
    // control is back in the event loop (for the batches running when it was
    // called), so that no batch is stopped half-way through its own step.
    void abortAll();

    int runningBatches() const;
    int activeTransfers() const; // files holding a connection

signals:
    void batchStarted(int batchId, const QString &folder);
    // A listing page and all its posts have ended; firstFailure means
    // something only when failed > 0. saved counts repaired files too;
    // alreadyThere the posts not fetched as their file was in the folder;
    // linked those placed from another folder; deletedHere those deleted
    // from this folder since they were saved.
    void pageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                  int alreadyThere, int filtered, int linked, int deletedHere);
    // A listing page could not be read.
    void pageFailed(int batchId, int page, const kestrelpix::Failure &failure);
    void postFailed(int batchId, int page, int index, const QString &id, const kestrelpix::Failure &failure);
    // A post left out by the batch's screen, and why.
    void postFiltered(int batchId, int page, int index, const QString &id, const QString &reason);
    void progress(const kestrelpix::BatchProgress &progress);
    void batchFinished(const kestrelpix::BatchSummary &summary);

private:
    void queue(Transfer &transfer, bool front) override;
    void hopEnded(Transfer &transfer) override;
    void forget(Transfer &transfer) override;
    template <typename... Args>
    void relay(BatchRunner *batch, void (BatchRunner::*from)(Args...), void (DownloadEngine::*to)(Args...));
    void startWaitingTransfers();
    void reportProgress();
    std::vector<int> batchIds() const;
    void forEachBatch(const std::vector<int> &ids, void (BatchRunner::*action)());
    void dropLater(int batchId);

    // Declared in the order they are built; torn down in reverse: the
    // batches (their transfers, file sinks and hashers) before the transfer
    // layer and the workers they use.
    DownloadSettings m_settings;
    Library *m_library = nullptr;
    bool m_linkFiles = true;
    QThreadPool m_workers; // blocks written and files hashed off the event loop
    std::unique_ptr<CurlMulti> m_curl;
    HostQueue<Transfer *> m_queue;
    QTimer m_progressTimer;
    ListingPace m_pace; // shared by the batches: a board's listings stay apart across them
    std::map<int, std::unique_ptr<BatchRunner>> m_batches;
    int m_nextBatchId = 1;
    int m_signalDepth = 0; // how deep inside its own signals the engine is
    bool m_starting = false;
    bool m_pumpQueued = false;
};

} // namespace kestrelpix
