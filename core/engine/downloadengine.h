#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

#include "board/boardsettings.h"
#include "board/listingreply.h"
#include "board/service.h"

namespace kestrelpix {

// Everything a batch needs, fixed when it starts.
struct BatchOrder {
    Service service = Gelbooru;
    BoardSettings board;
    QString encodedTags; // output of encodeTags
    int pageCount = 1;
    QString limit;       // Danbooru page limit text; ignored for Gelbooru
    QString folder;      // output of buildFolderPath; ends in a separator
};

struct BatchProgress {
    int batchId = 0;
    int pagesDone = 0;
    int pageCount = 0;
    int known = 0;   // posts seen in the listing pages so far
    int saved = 0;
    int failed = 0;  // posts that failed or were skipped
    qint64 bytes = 0;
};

struct BatchSummary {
    int batchId = 0;
    QString folder;
    int pagesDone = 0;   // listing pages read (empty ones included)
    int pagesFailed = 0; // listing pages that could not be read
    int known = 0;
    int saved = 0;
    int failed = 0;
    qint64 bytes = 0;
    bool aborted = false;
    QString error;       // why the batch could not run at all (e.g. the folder)
    bool ok() const { return error.isEmpty() && !aborted && pagesFailed == 0 && failed == 0; }
};

// Runs batches: requests their listing pages and downloads every post's file
// into the batch folder. All network work is asynchronous on one
// QNetworkAccessManager; the caller's thread never waits.
class DownloadEngine : public QObject
{
    Q_OBJECT

public:
    explicit DownloadEngine(const DownloadSettings &settings = {}, QObject *parent = nullptr);
    ~DownloadEngine() override;

    // Starts a batch at once and returns its id (1, 2, ...). The outcome,
    // including a folder that cannot be made, arrives through the signals.
    int startBatch(const BatchOrder &order);

    // Stops every batch: transfers are aborted, their temporary files removed.
    void abortAll();

    int runningBatches() const;
    int activeTransfers() const;
    const DownloadSettings &settings() const { return m_settings; }

signals:
    void batchStarted(int batchId, const QString &folder);
    // A listing page and all its posts have ended.
    void pageDone(int batchId, int page, int saved, int failed, const QString &firstReason);
    // A listing page could not be read; message is plain words, no secrets.
    void pageFailed(int batchId, int page, const QString &message);
    void postFailed(int batchId, int page, int index, const QString &id, const QString &reason);
    void progress(const kestrelpix::BatchProgress &progress);
    void batchFinished(const kestrelpix::BatchSummary &summary);

private:
    struct Batch;    // one running batch and its pages
    struct Transfer; // one post's file, from queue to disk
    // One listing request: which page, which try, and where a redirect led.
    struct ListingHop {
        int page = 0;
        int attempt = 0;
        QUrl redirectedTo; // empty: the page's own address
        int redirects = 0;
    };

    void beginBatch(int batchId);
    void requestPages(Batch *batch);
    void requestListing(Batch *batch, const ListingHop &hop);
    void imageDownloader(Batch *batch, const ListingHop &hop, QNetworkReply *reply);
    void listingFailed(Batch *batch, int page, const QString &failure);
    void planPage(Batch *batch, int page, const ListingPage &listing);

    void schedule();
    bool hostHasRoom(const Transfer *transfer) const;
    void downloadPost(Transfer *transfer);
    void onTransferData(Transfer *transfer);
    void onTransferFinished(Transfer *transfer);
    QString followRedirect(Transfer *transfer, QNetworkReply *reply);
    void retryLater(Transfer *transfer, int delayMs);
    void endTransfer(Transfer *transfer, const QString &failure);
    void postEnded(Batch *batch, int page, bool saved, int index, const QString &id, const QString &reason);
    void maybeFinish(Batch *batch);
    void emitProgress(Batch *batch);
    void emitDirtyProgress();
    int retryDelay(int attempt, QNetworkReply *reply) const;

    DownloadSettings m_settings;
    // Files and listings use separate connection pools, so a listing never
    // waits behind files on a board that serves both from one host.
    QNetworkAccessManager *m_network = nullptr;
    QNetworkAccessManager *m_listingNetwork = nullptr;
    QTimer *m_progressTimer = nullptr;
    std::map<int, std::unique_ptr<Batch>> m_batches;
    std::deque<Transfer *> m_waiting;
    std::map<QString, int> m_activePerHost;
    int m_active = 0;
    int m_nextBatchId = 1;
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::BatchProgress)
Q_DECLARE_METATYPE(kestrelpix::BatchSummary)
