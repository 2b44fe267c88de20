/*
 * Runs batches that fetch a board's listing pages and save the files of their posts. A batch goes
 * from startBatch through beginBatch to requestPages; imageDownloader takes in each listing reply
 * and planPage turns its posts into transfers. The batches share one waiting queue and one limit
 * on running transfers, which schedule applies. A finished transfer either waits for another
 * attempt or is counted by postEnded, and maybeFinish closes the batch once no page or transfer is
 * left. The work is driven by signals and timers, and raw Batch and Transfer pointers stay valid
 * only because of the order in which things are disconnected and erased.
 */
#include "downloadengine.h"

#include "listingurl.h"
#include "postplan.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkReply>
#include <QSaveFile>

#include <algorithm>
#include <unordered_map>

namespace kestrelpix {

namespace {

// Holds for each batch, and only after its first page has been read; until then requestPages
// allows one.
constexpr int maxListingsInFlight = 2;
constexpr int maxRedirects = 10;
// Bounds what the network layer buffers for a transfer whose data we have not
// written out yet, so memory stays small whatever the file size.
constexpr qint64 replyBufferBytes = 1024 * 1024;
constexpr int progressIntervalMs = 200;
constexpr int maxRetryDelayMs = 120 * 1000;
// Set on a reply before the engine aborts it. The network layer reports such an abort and a
// timeout with the same error, so this property is what tells them apart.
const char ownFailureProperty[] = "kestrelpixFailure";

// Tally of one listing page. The page is over when ended reaches posts, and by then saved and
// failed add up to posts.
struct PageState {
    int posts = 0;
    int ended = 0;
    int saved = 0;
    int failed = 0;
    QString firstReason;
};

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

bool isRetryableStatus(int status)
{
    // Too many requests and server errors may pass with time: 503 is tried again, 404 is not.
    return status == 429 || (status >= 500 && status < 600);
}

// Errors of the network layer itself (as opposed to an HTTP answer); all are
// worth another try except a failed TLS handshake, which will fail again.
bool isRetryableNetworkError(QNetworkReply::NetworkError error)
{
    // Qt numbers its errors by group: those of the network layer lie above NoError and below the
    // first proxy error.
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
        && error != QNetworkReply::SslHandshakeFailedError;
}

// Deliberately not the reply's errorString(): that quotes the full request
// address, which for a listing may carry a key.
QString describeNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return DownloadEngine::tr("the connection was refused");
    case QNetworkReply::RemoteHostClosedError:
        return DownloadEngine::tr("the server closed the connection early");
    case QNetworkReply::HostNotFoundError:
        return DownloadEngine::tr("the host was not found");
    case QNetworkReply::TimeoutError:
        return DownloadEngine::tr("the connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return DownloadEngine::tr("the secure connection could not be set up");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return DownloadEngine::tr("the network is not available");
    case QNetworkReply::TooManyRedirectsError:
        return DownloadEngine::tr("too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return DownloadEngine::tr("redirected to an insecure address");
    default:
        // The bare number can still be looked up in Qt's list of errors and gives nothing of the
        // address away.
        return DownloadEngine::tr("network error %1").arg(int(error));
    }
}

// Seconds or an HTTP date; nothing usable gives -1.
int retryAfterMs(const QNetworkReply *reply)
{
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const int seconds = value.toInt(&ok);
    // The product is formed in 64 bits so that a huge number cannot overflow before it is capped:
    // 5 gives 5000 ms, 300 gives the cap of 120000 ms, and a negative number counts as no header.
    if (ok)
        return seconds < 0 ? -1 : int(std::min<qint64>(qint64(seconds) * 1000, maxRetryDelayMs));
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    // A date already past gives 0, which means retry at once, unlike -1, which leaves the delay to
    // retryDelay.
    return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(when), 0, maxRetryDelayMs));
}

// Gives 0 when no HTTP answer came at all; the callers use that to tell a network failure from a
// refusal by the server.
int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString statusText(int status)
{
    return DownloadEngine::tr("the server answered HTTP %1").arg(status);
}

} // namespace

// Lives in m_batches under its id. Code that runs later from a timer or a queued call looks it up
// by that id, since abortAll may have erased it in between.
struct DownloadEngine::Batch {
    int id = 0;
    BatchSpec spec;
    QUrl base;
    int nextPage = 1;
    // Counts a page from its first request until its last attempt is settled, the wait before a
    // retry included, so the batch cannot finish during that wait.
    int listingsInFlight = 0;
    // No new page is asked for once this is set; pages and files already under way still run to
    // their end.
    bool stopPaging = false;
    bool finished = false;
    std::map<int, PageState> pages;
    // Keyed by the transfer's own address, so the raw pointers in the queue and in the signal
    // handlers are enough to find and erase the owner.
    std::unordered_map<Transfer *, std::unique_ptr<Transfer>> transfers;
    std::vector<QNetworkReply *> listingReplies;
    BatchSummary summary;
    QByteArray userAgent; // for file requests; names the account only to its own board
    // Also counts bytes of transfers still running; a failed attempt is subtracted again in
    // onTransferFinished.
    qint64 received = 0;
    bool progressDirty = false;
};

// One post on its way to disk, kept across attempts. It is in m_waiting, has a reply, or has a
// retry timer running; endTransfer and abortAll are where it is destroyed.
struct DownloadEngine::Transfer {
    Batch *batch = nullptr;
    int page = 0;
    int index = 0;
    PostPlan plan;
    int attempt = 0;
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<QTimer> retryTimer;
    qint64 received = 0; // bytes of the current attempt
};

DownloadEngine::DownloadEngine(const DownloadSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_network(new QNetworkAccessManager(this))
    , m_progressTimer(new QTimer(this))
{
    // Lets these types travel as signal arguments through queued connections, for instance to a
    // listener in another thread.
    qRegisterMetaType<kestrelpix::BatchProgress>();
    qRegisterMetaType<kestrelpix::BatchSummary>();
    // Without at least one job schedule would start nothing, and a transfer timeout of 0 would
    // switch the timeout off in Qt.
    m_settings.jobs = std::clamp(m_settings.jobs, 1, 32);
    m_settings.retries = std::max(0, m_settings.retries);
    m_settings.timeoutSeconds = std::max(1, m_settings.timeoutSeconds);
    m_progressTimer->setInterval(progressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &DownloadEngine::emitDirtyProgress);
}

DownloadEngine::~DownloadEngine()
{
    // Silently: whoever listens may be half destroyed already.
    const QSignalBlocker blocker(this);
    abortAll();
}

int DownloadEngine::startBatch(const BatchSpec &spec)
{
    auto batch = std::make_unique<Batch>();
    batch->id = m_nextBatchId++;
    batch->spec = spec;
    batch->summary.batchId = batch->id;
    batch->summary.folder = spec.folder;
    const int id = batch->id;
    m_batches.emplace(id, std::move(batch));
    // Begin from the event loop so that every outcome, even an immediate
    // refusal, reaches the caller through the signals after this returns.
    QMetaObject::invokeMethod(this, [this, id] { beginBatch(id); }, Qt::QueuedConnection);
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    return id;
}

int DownloadEngine::runningBatches() const
{
    // A finished batch stays in the map until its queued erasure runs, so the size of the map
    // would count too many.
    return int(std::count_if(m_batches.begin(), m_batches.end(),
                             [](const auto &entry) { return !entry.second->finished; }));
}

int DownloadEngine::activeTransfers() const
{
    return m_active;
}

void DownloadEngine::beginBatch(int batchId)
{
    const auto it = m_batches.find(batchId);
    // The batch may have been aborted between startBatch and this queued call.
    if (it == m_batches.end() || it->second->finished)
        return;
    Batch *batch = it->second.get();

    QString error;
    const std::optional<QUrl> base = boardBaseUrl(batch->spec.board.host(batch->spec.service), &error);
    if (!base) {
        batch->summary.error = error;
        // With paging stopped and nothing under way, maybeFinish ends the batch at once and sends
        // the error in its summary, without a batchStarted before it.
        batch->stopPaging = true;
        maybeFinish(batch);
        return;
    }
    batch->base = *base;
    // Works on a copy, so the batch's own settings keep the login for the listing requests.
    BoardSettings agentSettings = batch->spec.board;
    if (batch->spec.service != Danbooru)
        agentSettings.danbooruLogin.clear();
    batch->userAgent = userAgent(agentSettings);

    if (!QDir().mkpath(batch->spec.folder)) {
        batch->summary.error = tr("could not create the folder %1")
                                   .arg(QDir::toNativeSeparators(batch->spec.folder));
        batch->stopPaging = true;
        maybeFinish(batch);
        return;
    }

    emit batchStarted(batch->id, batch->spec.folder);
    requestPages(batch);
    // Needed when no request went out, as with a page count of 0 or a listing refused before
    // sending: no reply would then come to end the batch.
    maybeFinish(batch);
}

void DownloadEngine::requestPages(Batch *batch)
{
    // One page at first: a search that fails or has few results then costs a
    // single request and reports a refusal once.
    const int limit = batch->summary.pagesDone > 0 ? maxListingsInFlight : 1;
    // With three pages, page 1 goes out alone; once it has been read, pages 2 and 3 go out
    // together. requestListing may set stopPaging, which also ends this loop.
    while (!batch->stopPaging && batch->listingsInFlight < limit
           && batch->nextPage <= batch->spec.pageCount) {
        ++batch->listingsInFlight;
        requestListing(batch, batch->nextPage++, 0);
    }
}

// The caller has already counted the page in listingsInFlight, and a retry keeps that count, so
// nothing is added here. Only a request that cannot be built gives the count back at once.
void DownloadEngine::requestListing(Batch *batch, int page, int attempt)
{
    const BatchSpec &spec = batch->spec;
    ListingRequest listing = listingRequest(spec.service, spec.encodedTags, page, spec.board, spec.limit);
    if (!listing.ok()) {
        --batch->listingsInFlight;
        ++batch->summary.pagesFailed;
        batch->stopPaging = true;
        emit pageFailed(batch->id, page, listing.error);
        return;
    }

    QNetworkRequest request = listing.request;
    request.setTransferTimeout(m_settings.timeoutSeconds * 1000);
    // The listing may carry credentials: it follows redirects only within the
    // board's own origin, so they never reach another host or plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);

    QNetworkReply *reply = m_network->get(request);
    batch->listingReplies.push_back(reply);
    // The handler may hold the batch itself: maybeFinish keeps the batch while a listing is in
    // flight, and abortAll disconnects the reply before the batch goes.
    connect(reply, &QNetworkReply::finished, this,
            [this, batch, page, attempt, reply] { imageDownloader(batch, page, attempt, reply); });
}

void DownloadEngine::imageDownloader(Batch *batch, int page, int attempt, QNetworkReply *reply)
{
    // The reply is still sending its finished signal, so it may be deleted only after control is
    // back in the event loop. Until then it can be read as below.
    reply->deleteLater();
    std::erase(batch->listingReplies, reply);

    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString ownFailure = reply->property(ownFailureProperty).toString();
    const QByteArray body = reply->readAll();

    // abortAll disconnects before it aborts, so a cancelled reply that gets here without a failure
    // of our own has run into the transfer timeout.
    const bool timedOut = error == QNetworkReply::OperationCanceledError && ownFailure.isEmpty();
    // Qt also sets an error for answers such as 404, but those have a status; they go on to
    // parseListingReply with their body.
    const bool networkFailure = ownFailure.isEmpty() && status == 0 && error != QNetworkReply::NoError;
    const bool retryable = timedOut || (networkFailure && isRetryableNetworkError(error)) || isRetryableStatus(status);

    // attempt starts at 0, so with 2 retries a page is requested three times at most.
    if (retryable && attempt < m_settings.retries) {
        const int id = batch->id;
        QTimer::singleShot(retryDelay(attempt, reply), this, [this, id, page, attempt] {
            const auto it = m_batches.find(id);
            if (it != m_batches.end() && !it->second->finished)
                requestListing(it->second.get(), page, attempt + 1);
        });
        return;
    }

    --batch->listingsInFlight;
    QString failure;
    ListingPage listing;
    if (!ownFailure.isEmpty())
        failure = ownFailure;
    else if (timedOut)
        failure = tr("the board sent nothing for %1 s").arg(m_settings.timeoutSeconds);
    else if (networkFailure)
        failure = tr("could not reach the board: %1").arg(describeNetworkError(error));
    else {
        listing = parseListingReply(status, body);
        failure = listing.error;
    }

    if (!failure.isEmpty()) {
        ++batch->summary.pagesFailed;
        // A board that refuses one page refuses the next ones the same way.
        batch->stopPaging = true;
        emit pageFailed(batch->id, page, failure);
    } else {
        planPage(batch, page, listing);
    }
    requestPages(batch);
    // Covers a page whose posts were all skipped and a last page that was empty or failed: no
    // transfer is left then that would end the batch.
    maybeFinish(batch);
}

void DownloadEngine::planPage(Batch *batch, int page, const ListingPage &listing)
{
    ++batch->summary.pagesDone;
    batch->progressDirty = true;
    const int count = int(listing.posts.size());
    if (count == 0) {
        // Past the last page of results: the following pages are empty too.
        batch->stopPaging = true;
        emit pageDone(batch->id, page, 0, 0, QString());
        return;
    }

    // Must be set before the loop, because postEnded compares against it: if all 3 posts of a page
    // are skipped, the third call finds ended equal to posts and reports the page.
    batch->pages[page].posts = count;
    batch->summary.known += count;
    for (int index = 0; index < count; ++index) {
        PostPlan plan = planPost(listing.posts[size_t(index)], batch->spec.service, batch->base);
        if (!plan.ok()) {
            // A post without a usable plan counts as failed and never enters the queue.
            postEnded(batch, page, false, index, plan.idText, plan.skipReason);
            continue;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->batch = batch;
        transfer->page = page;
        transfer->index = index;
        transfer->plan = std::move(plan);
        m_waiting.push_back(transfer.get());
        // emplace takes both arguments by reference, and std::move alone moves nothing, so get()
        // still sees the pointer whichever argument is evaluated first.
        batch->transfers.emplace(transfer.get(), std::move(transfer));
    }
    emitProgress(batch);
    schedule();
}

// Must be called whenever a slot falls free or a transfer joins the queue, as nothing else starts
// waiting transfers.
void DownloadEngine::schedule()
{
    while (m_active < m_settings.jobs && !m_waiting.empty()) {
        Transfer *transfer = m_waiting.front();
        m_waiting.pop_front();
        downloadPost(transfer);
    }
}

void DownloadEngine::downloadPost(Transfer *transfer)
{
    QNetworkRequest request(transfer->plan.address);
    request.setHeader(QNetworkRequest::UserAgentHeader, transfer->batch->userAgent);
    // Files are stored as sent; a compressed transfer would also make the
    // length check meaningless.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(m_settings.timeoutSeconds * 1000);
    // Files may lie on another host than the board, so unlike for listings a change of host is
    // allowed here, but not a step from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);

    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(replyBufferBytes);
    transfer->reply = reply;
    transfer->received = 0;
    // Given back in onTransferFinished or abortAll, once for each start; a missed decrement would
    // take a slot away for good.
    ++m_active;

    connect(reply, &QNetworkReply::readyRead, this, [this, transfer] { onTransferData(transfer); });
    connect(reply, &QNetworkReply::finished, this, [this, transfer] { onTransferFinished(transfer); });
}

// Runs for each portion that arrives and once more from onTransferFinished for what is left. Data
// that comes after a failure of our own is ignored.
void DownloadEngine::onTransferData(Transfer *transfer)
{
    QNetworkReply *reply = transfer->reply;
    if (!reply || !reply->property(ownFailureProperty).isNull())
        return;
    // The body has to be read even though it is dropped: with a bounded read buffer the transfer
    // would otherwise stall once the buffer is full.
    if (!isSuccess(httpStatus(reply))) {
        reply->readAll(); // an error page, or the body of a redirect: not the file
        return;
    }

    // Opened only when the first data of a good answer is there, so a refused request leaves no
    // file behind and the content type is known if the plan has no extension.
    if (!transfer->file) {
        QString extension = transfer->plan.extension;
        if (extension.isEmpty())
            extension = extensionForContentType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        const QString path = transfer->batch->spec.folder
            + postFileName(transfer->index, transfer->plan.idText, extension);
        transfer->file = std::make_unique<QSaveFile>(path);
        if (!transfer->file->open(QIODevice::WriteOnly)) {
            // The reason must be set before abort, which emits finished at once:
            // onTransferFinished runs inside that call and may destroy the transfer, so nothing
            // may touch it afterwards.
            reply->setProperty(ownFailureProperty,
                               tr("could not write the file: %1").arg(transfer->file->errorString()));
            reply->abort();
            return;
        }
    }

    const QByteArray data = reply->readAll();
    if (transfer->file->write(data) != data.size()) {
        reply->setProperty(ownFailureProperty,
                           tr("could not write the file: %1").arg(transfer->file->errorString()));
        reply->abort();
        return;
    }
    transfer->received += data.size();
    transfer->batch->received += data.size();
    transfer->batch->progressDirty = true;
}

void DownloadEngine::onTransferFinished(Transfer *transfer)
{
    QNetworkReply *reply = transfer->reply;
    // Must come before the reply is let go and before the failure property is read, since writing
    // this last portion needs the one and may set the other.
    if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError)
        onTransferData(transfer);
    transfer->reply = nullptr;
    --m_active;
    reply->deleteLater();

    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString ownFailure = reply->property(ownFailureProperty).toString();
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 expected = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;

    QString failure;
    bool retryable = false;
    // The order of these cases matters. A failure of our own comes first because its abort also
    // looks like a timeout, and the commit comes last because it puts the file under its final
    // name, which only a complete file may take.
    if (!ownFailure.isEmpty()) {
        failure = ownFailure;
    } else if (error == QNetworkReply::OperationCanceledError) {
        failure = tr("no data for %1 s").arg(m_settings.timeoutSeconds);
        retryable = true;
    } else if (status == 0 && error != QNetworkReply::NoError) {
        failure = describeNetworkError(error);
        retryable = isRetryableNetworkError(error);
    } else if (status >= 300 && status < 400) {
        // A redirect the network layer would not follow: to another scheme,
        // or from HTTPS down to plain HTTP.
        failure = tr("redirected to an unsupported address");
    } else if (!isSuccess(status)) {
        failure = statusText(status);
        // Next comes the length check: 4200 bytes received where the header announced 5000 is a
        // failure worth another try. Without the header, only an error of the network layer shows
        // that the file was cut short.
        retryable = isRetryableStatus(status);
    } else if (error != QNetworkReply::NoError || (expected >= 0 && transfer->received != expected)) {
        failure = expected >= 0 ? tr("the file arrived incomplete (%1 of %2 bytes)").arg(transfer->received).arg(expected)
                                : tr("the file arrived incomplete (%1)").arg(describeNetworkError(error));
        retryable = true;
    } else if (!transfer->file) {
        failure = tr("the server sent an empty file");
    } else if (!transfer->file->commit()) {
        failure = tr("could not save the file: %1").arg(transfer->file->errorString());
    }

    if (failure.isEmpty()) {
        transfer->file.reset();
        endTransfer(transfer, QString());
    } else {
        if (transfer->file) {
            transfer->file->cancelWriting();
            transfer->file.reset(); // removes the temporary file; the final name is untouched
        }
        // The next attempt starts again from the first byte, so these bytes would otherwise be
        // counted twice in the progress.
        transfer->batch->received -= transfer->received;
        if (retryable && transfer->attempt < m_settings.retries)
            retryLater(transfer, retryDelay(transfer->attempt, reply));
        else
            endTransfer(transfer, failure);
    }
    // The slot of this transfer is free by now, also while it waits for a retry. The transfer
    // itself may no longer exist here.
    schedule();
}

int DownloadEngine::retryDelay(int attempt, QNetworkReply *reply) const
{
    const int announced = retryAfterMs(reply);
    // A wait announced by the server wins over our own, even when it is 0.
    if (announced >= 0)
        return announced;
    // Doubles with each attempt: a base of 1000 ms gives 1000, 2000, 4000 and so on, and attempt 7
    // would give 128000, cut to 120000. Limiting the shift to 16 keeps the 64-bit product from
    // overflowing.
    const qint64 delay = qint64(m_settings.retryBaseDelayMs) << std::min(attempt, 16);
    return int(std::min<qint64>(delay, maxRetryDelayMs));
}

void DownloadEngine::retryLater(Transfer *transfer, int delayMs)
{
    ++transfer->attempt;
    // The transfer owns its timer, so destroying the transfer in abortAll also cancels the retry.
    transfer->retryTimer = std::make_unique<QTimer>();
    transfer->retryTimer->setSingleShot(true);
    connect(transfer->retryTimer.get(), &QTimer::timeout, this, [this, transfer] {
        // A retry goes ahead of posts not yet started, so pages end sooner.
        m_waiting.push_front(transfer);
        schedule();
    });
    transfer->retryTimer->start(delayMs);
}

void DownloadEngine::endTransfer(Transfer *transfer, const QString &failure)
{
    Batch *batch = transfer->batch;
    // Copied out first, because erasing the entry below destroys the transfer. The erasure must
    // come before maybeFinish, which waits for the map to be empty.
    const int page = transfer->page;
    const int index = transfer->index;
    const QString id = transfer->plan.idText;
    if (failure.isEmpty())
        batch->summary.bytes += transfer->received;
    batch->transfers.erase(transfer);
    postEnded(batch, page, failure.isEmpty(), index, id, failure);
    maybeFinish(batch);
}

void DownloadEngine::postEnded(Batch *batch, int page, bool saved, int index, const QString &id,
                               const QString &reason)
{
    PageState &state = batch->pages[page];
    ++state.ended;
    if (saved) {
        ++state.saved;
        ++batch->summary.saved;
    } else {
        ++state.failed;
        ++batch->summary.failed;
        // The first reason stands for the whole page in pageDone; each single one goes out with
        // postFailed.
        if (state.firstReason.isEmpty())
            state.firstReason = reason;
        emit postFailed(batch->id, page, index, id, reason);
    }
    batch->progressDirty = true;
    if (state.ended == state.posts)
        emit pageDone(batch->id, page, state.saved, state.failed, state.firstReason);
}

// May be called at any time and as often as wanted: it does nothing until no listing is in flight,
// no transfer is left and no page remains to be asked for. Posts in the queue or waiting for a
// retry are still in transfers, so they hold the batch open too.
void DownloadEngine::maybeFinish(Batch *batch)
{
    if (batch->finished || batch->listingsInFlight > 0 || !batch->transfers.empty())
        return;
    if (!batch->stopPaging && batch->nextPage <= batch->spec.pageCount)
        return;
    // Set before the signals, so a call that comes back here from a listener does not report the
    // batch twice.
    batch->finished = true;
    // The timer skips finished batches, so the last figures have to be sent here.
    emitProgress(batch);
    emit batchFinished(batch->summary);
    // Erased from the event loop: callers up the stack still hold the batch.
    const int id = batch->id;
    QMetaObject::invokeMethod(this, [this, id] {
        m_batches.erase(id);
        if (m_batches.empty())
            m_progressTimer->stop();
    }, Qt::QueuedConnection);
}

void DownloadEngine::emitProgress(Batch *batch)
{
    batch->progressDirty = false;
    BatchProgress progress;
    progress.batchId = batch->id;
    progress.pagesDone = batch->summary.pagesDone + batch->summary.pagesFailed;
    progress.pageCount = batch->spec.pageCount;
    progress.known = batch->summary.known;
    progress.saved = batch->summary.saved;
    progress.failed = batch->summary.failed;
    // Amounts to the larger of the two figures: with 4000 bytes saved and 5500 received, 5500 is
    // shown, the 1500 of running transfers included.
    progress.bytes = batch->summary.bytes + std::max<qint64>(0, batch->received - batch->summary.bytes);
    // The local variable hides the signal of the same name, hence this.
    emit this->progress(progress);
}

void DownloadEngine::emitDirtyProgress()
{
    for (auto &entry : m_batches) {
        if (entry.second->progressDirty && !entry.second->finished)
            emitProgress(entry.second.get());
    }
}

// Works in two passes: first everything is stopped and marked finished, then the listeners are
// told, so that none of them sees a half-stopped engine.
void DownloadEngine::abortAll()
{
    std::vector<Batch *> aborted;
    for (auto &entry : m_batches) {
        Batch *batch = entry.second.get();
        if (batch->finished)
            continue;
        for (QNetworkReply *reply : batch->listingReplies) {
            // Must come before abort, which emits finished at once: imageDownloader would
            // otherwise change listingReplies during this loop, and onTransferFinished would start
            // further transfers.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        batch->listingReplies.clear();
        for (auto &owned : batch->transfers) {
            Transfer *transfer = owned.first;
            if (transfer->reply) {
                disconnect(transfer->reply, nullptr, this, nullptr);
                transfer->reply->abort();
                transfer->reply->deleteLater();
                transfer->reply = nullptr;
                --m_active;
            }
            if (transfer->file)
                transfer->file->cancelWriting();
        }
        batch->transfers.clear(); // discards every temporary file
        batch->listingsInFlight = 0;
        batch->stopPaging = true;
        batch->summary.aborted = true;
        batch->finished = true;
        aborted.push_back(batch);
    }
    // The queue still points at transfers destroyed above, so it has to be emptied before anything
    // can call schedule again.
    m_waiting.clear();
    std::vector<int> ids;
    for (Batch *batch : aborted)
        ids.push_back(batch->id);
    for (Batch *batch : aborted)
        emit batchFinished(batch->summary);
    // Only these: a listener may already have started a new batch.
    for (int id : ids)
        m_batches.erase(id);
    if (m_batches.empty())
        m_progressTimer->stop();
}

} // namespace kestrelpix
