#include "engine/downloadengine.h"

#include "board/listingurl.h"
#include "board/postplan.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkReply>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace kestrelpix {

namespace {

constexpr int maxListingsInFlight = 2;
constexpr int maxRedirects = 10;
// Bounds what the network layer buffers for a transfer whose data we have not
// written out yet, so memory stays small whatever the file size.
constexpr qint64 replyBufferBytes = 256 * 1024;
constexpr int progressIntervalMs = 200;
constexpr int maxRetryDelayMs = 120 * 1000;
// The network layer opens at most six HTTP/1.1 connections to one host and
// queues further requests, with their time-outs already running; the engine
// keeps its own queue instead so that a wait is never taken for silence.
constexpr int maxTransfersPerHost = 6;
// A listing page is a few hundred kilobytes; a board that sends more than
// this is broken or hostile, and the body is held in memory.
constexpr qint64 maxListingBytes = 32 * 1024 * 1024;
const char ownFailureProperty[] = "kestrelpixFailure";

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
    return status == 429 || (status >= 500 && status < 600);
}

// Errors of the network layer itself (as opposed to an HTTP answer); all are
// worth another try except a failed TLS handshake, which will fail again.
bool isRetryableNetworkError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
        && error != QNetworkReply::SslHandshakeFailedError && error != QNetworkReply::TooManyRedirectsError
        && error != QNetworkReply::InsecureRedirectError;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttpScheme(const QUrl &url)
{
    return url.scheme() == u"http" || url.scheme() == u"https";
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

QString hostKey(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(url.port(-1));
}

// Where a redirect reply points, resolved against the address it answered.
QUrl redirectTarget(const QNetworkReply *reply)
{
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return location.isEmpty() ? QUrl() : reply->url().resolved(location);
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
    if (ok)
        return seconds < 0 ? -1 : int(std::min<qint64>(qint64(seconds) * 1000, maxRetryDelayMs));
    // HTTP dates end in "GMT", which this parser only takes as an offset.
    QString date = QString::fromLatin1(value);
    if (date.endsWith(u" GMT") || date.endsWith(u" UTC"))
        date = date.chopped(3) + QStringLiteral("+0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(when), 0, maxRetryDelayMs));
}

// A fresh file beside `path`, opened exclusively so that two transfers of
// one name never share it. The final name is only touched by the rename.
std::unique_ptr<QFile> openTemporary(const QString &path)
{
    std::unique_ptr<QFile> file;
    for (int tries = 0; tries < 16; ++tries) {
        const quint32 tag = QRandomGenerator::global()->generate();
        file = std::make_unique<QFile>(path + QStringLiteral(".%1.part").arg(tag, 8, 16, QLatin1Char('0')));
        // Only a name already taken is worth another try.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file->exists())
            break;
    }
    return file;
}

// Removes the temporary file, never one this transfer did not create.
void discardTemporary(std::unique_ptr<QFile> &file)
{
    if (!file)
        return;
    const bool created = file->isOpen();
    file->close();
    if (created)
        file->remove();
    file.reset();
}

// Puts the finished file in place, replacing any file of that name at once.
// Deliberately no flush to disk: on a large file it costs as long as the
// download itself, and a file lost to a power cut can simply be fetched again.
bool commitTemporary(QFile &file, const QString &finalPath, QString *error)
{
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdU16String()),
                            std::filesystem::path(finalPath.toStdU16String()), code);
    if (code) {
        *error = QString::fromStdString(code.message());
        file.remove();
        return false;
    }
    return true;
}

// The network layer does not always report a body that ends before its
// Content-Length. A compressed reply is unpacked, so its length says nothing.
bool arrivedShort(const QNetworkReply *reply, qint64 received)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return length.isValid() && (encoding.isEmpty() || encoding == "identity") && received < length.toLongLong();
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString statusText(int status)
{
    return DownloadEngine::tr("the server answered HTTP %1").arg(status);
}

} // namespace

struct DownloadEngine::Batch {
    int id = 0;
    BatchOrder order;
    QUrl base;
    int nextPage = 1;
    int listingsInFlight = 0;
    bool stopPaging = false;
    bool finished = false;
    std::map<int, PageState> pages;
    std::unordered_map<Transfer *, std::unique_ptr<Transfer>> transfers;
    std::vector<QNetworkReply *> listingReplies;
    BatchSummary summary;
    QByteArray userAgent; // for file requests
    qint64 received = 0;
    bool progressDirty = false;
};

struct DownloadEngine::Transfer {
    Batch *batch = nullptr;
    int page = 0;
    int index = 0;
    PostPlan plan;
    QUrl url;          // the plan's address, or where a redirect led
    QString host;      // hostKey(url) while the transfer holds a slot
    int redirects = 0;
    int attempt = 0;
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QFile> file; // the temporary file beside finalPath
    QString finalPath;

    ~Transfer() { discardTemporary(file); }
    std::unique_ptr<QTimer> retryTimer;
    qint64 received = 0; // bytes of the current attempt
};

DownloadEngine::DownloadEngine(const DownloadSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_network(new QNetworkAccessManager(this))
    , m_listingNetwork(new QNetworkAccessManager(this))
    , m_progressTimer(new QTimer(this))
{
    qRegisterMetaType<kestrelpix::BatchProgress>();
    qRegisterMetaType<kestrelpix::BatchSummary>();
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

int DownloadEngine::startBatch(const BatchOrder &order)
{
    auto batch = std::make_unique<Batch>();
    batch->id = m_nextBatchId++;
    batch->order = order;
    batch->summary.batchId = batch->id;
    batch->summary.folder = order.folder;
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
    if (it == m_batches.end() || it->second->finished)
        return;
    Batch *batch = it->second.get();

    QString error;
    const std::optional<QUrl> base = boardBaseUrl(batch->order.board.host(batch->order.service), &error);
    if (!base) {
        batch->summary.error = error;
        batch->stopPaging = true;
        maybeFinish(batch);
        return;
    }
    batch->base = *base;
    // File hosts are not the board: they are not told the account name.
    BoardSettings agentSettings = batch->order.board;
    agentSettings.danbooruLogin.clear();
    batch->userAgent = userAgent(agentSettings);

    if (!QDir().mkpath(batch->order.folder)) {
        batch->summary.error = tr("could not create the folder %1")
                                   .arg(QDir::toNativeSeparators(batch->order.folder));
        batch->stopPaging = true;
        maybeFinish(batch);
        return;
    }

    emit batchStarted(batch->id, batch->order.folder);
    requestPages(batch);
    maybeFinish(batch);
}

void DownloadEngine::requestPages(Batch *batch)
{
    // One page at first: a search that fails or has few results then costs a
    // single request and reports a refusal once.
    const int limit = batch->summary.pagesDone > 0 ? maxListingsInFlight : 1;
    while (!batch->stopPaging && !batch->finished && batch->listingsInFlight < limit
           && batch->nextPage <= batch->order.pageCount) {
        ++batch->listingsInFlight;
        ListingHop hop;
        hop.page = batch->nextPage++;
        requestListing(batch, hop);
    }
}

void DownloadEngine::requestListing(Batch *batch, const ListingHop &hop)
{
    const BatchOrder &order = batch->order;
    ListingRequest listing = listingRequest(order.service, order.encodedTags, hop.page, order.board, order.limit);
    if (!listing.ok()) {
        listingFailed(batch, hop.page, listing.error);
        return;
    }

    QNetworkRequest request = listing.request;
    if (!hop.redirectedTo.isEmpty())
        request.setUrl(hop.redirectedTo);
    request.setTransferTimeout(m_settings.timeoutSeconds * 1000);
    // Redirects are followed by hand, one fresh request (and time-out) a hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setPriority(QNetworkRequest::HighPriority);

    QNetworkReply *reply = m_listingNetwork->get(request);
    batch->listingReplies.push_back(reply);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxListingBytes && reply->property(ownFailureProperty).isNull()) {
            reply->setProperty(ownFailureProperty, tr("the board's reply is too large"));
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, batch, hop, reply] { imageDownloader(batch, hop, reply); });
}

void DownloadEngine::imageDownloader(Batch *batch, const ListingHop &hop, QNetworkReply *reply)
{
    reply->deleteLater();
    std::erase(batch->listingReplies, reply);

    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString ownFailure = reply->property(ownFailureProperty).toString();

    if (ownFailure.isEmpty() && isRedirect(status)) {
        const QUrl target = redirectTarget(reply);
        // The listing may carry credentials: it follows redirects only within
        // the board's own origin, so they never reach another host or plain HTTP.
        if (target.isEmpty() || !sameOrigin(target, reply->url()))
            listingFailed(batch, hop.page, tr("the board redirected the listing to another address"));
        else if (hop.redirects >= maxRedirects)
            listingFailed(batch, hop.page, describeNetworkError(QNetworkReply::TooManyRedirectsError));
        else
            requestListing(batch, ListingHop{hop.page, hop.attempt, target, hop.redirects + 1});
        maybeFinish(batch);
        return;
    }

    // A reply cut off after its status line is a network failure too: its
    // body is not the page, and an empty one would end the batch early.
    const bool timedOut = error == QNetworkReply::OperationCanceledError && ownFailure.isEmpty();
    const bool networkFailure = ownFailure.isEmpty() && error != QNetworkReply::NoError
        && (status == 0 || isSuccess(status));
    const bool plainRetryable = timedOut || (networkFailure && isRetryableNetworkError(error)) || isRetryableStatus(status);
    // An HTTP error's body carries the board's explanation; a broken
    // transfer's body is nothing to read.
    const bool complete = ownFailure.isEmpty() && !timedOut && !networkFailure;
    const QByteArray body = complete && reply->isOpen() ? reply->readAll() : QByteArray();
    const bool cutShort = complete && isSuccess(status) && arrivedShort(reply, body.size());
    const bool retryable = plainRetryable || cutShort;

    if (retryable && hop.attempt < m_settings.retries) {
        const int id = batch->id;
        const int page = hop.page;
        const int attempt = hop.attempt + 1;
        QTimer::singleShot(retryDelay(hop.attempt, reply), this, [this, id, page, attempt] {
            const auto it = m_batches.find(id);
            if (it == m_batches.end() || it->second->finished)
                return;
            requestListing(it->second.get(), ListingHop{page, attempt, QUrl(), 0});
            maybeFinish(it->second.get());
        });
        return;
    }

    QString failure;
    ListingPage listing;
    if (!ownFailure.isEmpty())
        failure = ownFailure;
    else if (timedOut)
        failure = tr("the board sent nothing for %1 s").arg(m_settings.timeoutSeconds);
    else if (networkFailure)
        failure = tr("could not reach the board: %1").arg(describeNetworkError(error));
    else if (cutShort)
        failure = tr("the board's reply arrived incomplete");
    else {
        listing = parseListingReply(status, body);
        failure = listing.error;
    }

    if (!failure.isEmpty()) {
        listingFailed(batch, hop.page, failure);
    } else {
        --batch->listingsInFlight;
        planPage(batch, hop.page, listing);
        if (batch->finished)
            return;
    }
    requestPages(batch);
    maybeFinish(batch);
}

void DownloadEngine::listingFailed(Batch *batch, int page, const QString &failure)
{
    --batch->listingsInFlight;
    ++batch->summary.pagesFailed;
    // A board that refuses one page refuses the next ones the same way.
    batch->stopPaging = true;
    emit pageFailed(batch->id, page, failure);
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

    batch->pages[page].posts = count;
    batch->summary.known += count;
    for (int index = 0; index < count; ++index) {
        PostPlan plan = planPost(listing.posts[size_t(index)], batch->order.service, batch->base);
        if (!plan.ok()) {
            postEnded(batch, page, false, index, plan.idText, plan.skipReason);
            if (batch->finished)
                return; // a listener stopped everything
            continue;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->batch = batch;
        transfer->page = page;
        transfer->index = index;
        transfer->url = plan.address;
        transfer->plan = std::move(plan);
        m_waiting.push_back(transfer.get());
        batch->transfers.emplace(transfer.get(), std::move(transfer));
    }
    emitProgress(batch);
    schedule();
}

void DownloadEngine::schedule()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_active < m_settings.jobs;) {
        Transfer *transfer = *it;
        if (!hostHasRoom(transfer)) {
            ++it;
            continue;
        }
        it = m_waiting.erase(it);
        downloadPost(transfer);
    }
}

bool DownloadEngine::hostHasRoom(const Transfer *transfer) const
{
    const auto it = m_activePerHost.find(hostKey(transfer->url));
    return it == m_activePerHost.end() || it->second < maxTransfersPerHost;
}

void DownloadEngine::downloadPost(Transfer *transfer)
{
    QNetworkRequest request(transfer->url);
    request.setHeader(QNetworkRequest::UserAgentHeader, transfer->batch->userAgent);
    // Files are stored as sent; a compressed transfer would also make the
    // length check meaningless.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(m_settings.timeoutSeconds * 1000);
    // Redirects are followed by hand, so each hop gets a fresh time-out.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(replyBufferBytes);
    transfer->reply = reply;
    transfer->received = 0;
    transfer->host = hostKey(transfer->url);
    ++m_activePerHost[transfer->host];
    ++m_active;

    connect(reply, &QNetworkReply::readyRead, this, [this, transfer] { onTransferData(transfer); });
    connect(reply, &QNetworkReply::finished, this, [this, transfer] { onTransferFinished(transfer); });
}

void DownloadEngine::onTransferData(Transfer *transfer)
{
    QNetworkReply *reply = transfer->reply;
    if (!reply || !reply->property(ownFailureProperty).isNull())
        return;
    if (!isSuccess(httpStatus(reply))) {
        reply->readAll(); // an error page, or the body of a redirect: not the file
        return;
    }

    if (!transfer->file) {
        QString extension = transfer->plan.extension;
        if (extension.isEmpty())
            extension = extensionForContentType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        const QString path = transfer->batch->order.folder
            + postFileName(transfer->index, transfer->plan.idText, extension);
        transfer->finalPath = path;
        transfer->file = openTemporary(path);
        if (!transfer->file->isOpen()) {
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
    if (reply->bytesAvailable() > 0 && reply->error() == QNetworkReply::NoError)
        onTransferData(transfer);
    transfer->reply = nullptr;
    --m_active;
    if (--m_activePerHost[transfer->host] == 0)
        m_activePerHost.erase(transfer->host);
    reply->deleteLater();

    const int status = httpStatus(reply);
    const QNetworkReply::NetworkError error = reply->error();
    const QString ownFailure = reply->property(ownFailureProperty).toString();
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 expected = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;

    QString failure;
    bool retryable = false;
    if (!ownFailure.isEmpty()) {
        failure = ownFailure;
    } else if (error == QNetworkReply::OperationCanceledError) {
        failure = tr("no data for %1 s").arg(m_settings.timeoutSeconds);
        retryable = true;
    } else if (status == 0 && error != QNetworkReply::NoError) {
        failure = describeNetworkError(error);
        retryable = isRetryableNetworkError(error);
    } else if (isRedirect(status)) {
        failure = followRedirect(transfer, reply);
        if (failure.isEmpty()) {
            // Straight back to the front of the queue: the next hop starts as
            // soon as its host has room.
            m_waiting.push_front(transfer);
            schedule();
            return;
        }
    } else if (!isSuccess(status)) {
        failure = statusText(status);
        retryable = isRetryableStatus(status);
    } else if (error != QNetworkReply::NoError || (expected >= 0 && transfer->received != expected)) {
        failure = expected >= 0 ? tr("the file arrived incomplete (%1 of %2 bytes)").arg(transfer->received).arg(expected)
                                : tr("the file arrived incomplete (%1)").arg(describeNetworkError(error));
        retryable = true;
    } else if (!transfer->file) {
        failure = tr("the server sent an empty file");
    }

    QString saveError;
    if (failure.isEmpty() && !commitTemporary(*transfer->file, transfer->finalPath, &saveError))
        failure = tr("could not save the file: %1").arg(saveError);
    if (failure.isEmpty()) {
        transfer->file.reset();
        endTransfer(transfer, QString());
    } else {
        discardTemporary(transfer->file); // the final name is untouched
        transfer->batch->received -= transfer->received;
        if (retryable && transfer->attempt < m_settings.retries)
            retryLater(transfer, retryDelay(transfer->attempt, reply));
        else
            endTransfer(transfer, failure);
    }
    schedule();
}

QString DownloadEngine::followRedirect(Transfer *transfer, QNetworkReply *reply)
{
    const QUrl target = redirectTarget(reply);
    if (target.isEmpty() || !target.isValid() || !isHttpScheme(target))
        return tr("redirected to an unsupported address");
    if (transfer->redirects >= maxRedirects)
        return describeNetworkError(QNetworkReply::TooManyRedirectsError);
    ++transfer->redirects;
    transfer->url = target;
    discardTemporary(transfer->file);
    return QString();
}

int DownloadEngine::retryDelay(int attempt, QNetworkReply *reply) const
{
    const int announced = retryAfterMs(reply);
    if (announced >= 0)
        return announced;
    const qint64 delay = qint64(m_settings.retryBaseDelayMs) << std::min(attempt, 16);
    return int(std::min<qint64>(delay, maxRetryDelayMs));
}

void DownloadEngine::retryLater(Transfer *transfer, int delayMs)
{
    ++transfer->attempt;
    transfer->url = transfer->plan.address;
    transfer->redirects = 0;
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
    const int page = transfer->page;
    const int index = transfer->index;
    const QString id = transfer->plan.idText;
    if (failure.isEmpty())
        batch->summary.bytes += transfer->received;
    batch->transfers.erase(transfer);
    postEnded(batch, page, failure.isEmpty(), index, id, failure);
    if (!batch->finished)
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
        if (state.firstReason.isEmpty())
            state.firstReason = reason;
        emit postFailed(batch->id, page, index, id, reason);
    }
    batch->progressDirty = true;
    if (state.ended == state.posts)
        emit pageDone(batch->id, page, state.saved, state.failed, state.firstReason);
}

void DownloadEngine::maybeFinish(Batch *batch)
{
    if (batch->finished || batch->listingsInFlight > 0 || !batch->transfers.empty())
        return;
    if (!batch->stopPaging && batch->nextPage <= batch->order.pageCount)
        return;
    batch->finished = true;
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
    progress.pageCount = batch->order.pageCount;
    progress.known = batch->summary.known;
    progress.saved = batch->summary.saved;
    progress.failed = batch->summary.failed;
    progress.bytes = batch->summary.bytes + std::max<qint64>(0, batch->received - batch->summary.bytes);
    emit this->progress(progress);
}

void DownloadEngine::emitDirtyProgress()
{
    // By id: a listener may start or stop batches while this runs.
    std::vector<int> ids;
    for (const auto &entry : m_batches)
        ids.push_back(entry.first);
    for (const int id : ids) {
        const auto it = m_batches.find(id);
        if (it != m_batches.end() && it->second->progressDirty && !it->second->finished)
            emitProgress(it->second.get());
    }
}

void DownloadEngine::abortAll()
{
    std::vector<Batch *> aborted;
    for (auto &entry : m_batches) {
        Batch *batch = entry.second.get();
        if (batch->finished)
            continue;
        for (QNetworkReply *reply : batch->listingReplies) {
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
        }
        batch->transfers.clear(); // discards every temporary file
        batch->listingsInFlight = 0;
        batch->stopPaging = true;
        batch->summary.aborted = true;
        batch->finished = true;
        aborted.push_back(batch);
    }
    m_waiting.clear();
    m_activePerHost.clear();

    std::vector<int> ids;
    for (const Batch *batch : aborted)
        ids.push_back(batch->id);
    // Erased from the event loop: this may run inside a listener, below
    // frames that still hold the batch.
    QMetaObject::invokeMethod(this, [this, ids] {
        for (const int id : ids)
            m_batches.erase(id);
        if (m_batches.empty())
            m_progressTimer->stop();
    }, Qt::QueuedConnection);
    for (Batch *batch : aborted)
        emit batchFinished(batch->summary);
}

} // namespace kestrelpix
