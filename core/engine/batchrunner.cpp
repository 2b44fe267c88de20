#include "engine/batchrunner.h"

#include "board/postplan.h"
#include "engine/listingrequest.h"

#include <QSignalBlocker>

namespace kestrelpix {

namespace {

constexpr int maxListingsInFlight = 2;

Failure skipFailure(const PostPlan &plan)
{
    if (plan.skipReason == u"invalid id")
        return Failure{FailureKind::InvalidId, 0, {}, {}};
    if (plan.skipReason == u"no file address")
        return Failure{FailureKind::NoFileAddress, 0, {}, {}};
    return Failure{FailureKind::UnsupportedAddress, 0, {}, {}};
}

} // namespace

BatchRunner::BatchRunner(int id, const BatchOrder &order, const DownloadSettings &settings, CurlMulti &curl,
                         FileSlots &fileSlots, QObject *parent)
    : QObject(parent)
    , m_order(order)
    , m_settings(settings)
    , m_curl(curl)
    , m_slots(fileSlots)
    , m_folder(order.folder)
{
    m_retry.retries = settings.retries;
    m_retry.baseDelayMs = settings.retryBaseDelayMs;
    m_summary.batchId = id;
    m_summary.folder = order.folder;
}

BatchRunner::~BatchRunner()
{
    const QSignalBlocker quiet(this);
    dropTransfers();
}

void BatchRunner::begin()
{
    if (m_finished)
        return;
    m_access = listingAccess(m_order.service, m_order.board);
    if (!m_access.ok()) {
        m_summary.failure = Failure{FailureKind::BadSettings, 0, m_access.error, {}};
        finish();
        return;
    }
    if (auto failure = m_folder.checkCanBeMade()) {
        m_summary.failure = failure;
        finish();
        return;
    }
    // File hosts are not the board: they are not told the account name.
    m_fileAgent = userAgent(m_order.board);

    emit batchStarted(id(), m_order.folder);
    if (m_finished)
        return;
    requestPages();
    maybeFinish();
}

void BatchRunner::requestPages()
{
    // One page at first: a search that fails or has few results then costs a
    // single request and reports a refusal once.
    const int limit = m_summary.pagesDone > 0 ? maxListingsInFlight : 1;
    while (!m_stopPaging && !m_finished && int(m_listings.size()) < limit && m_nextPage <= m_order.pageCount)
        requestListing(m_nextPage++);
}

void BatchRunner::requestListing(int page)
{
    TransferRequest request = listingRequest(
        listingUrl(m_order.service, m_access.base, m_order.encodedTags, page, m_order.board, m_order.limit),
        m_access, m_order.board.caFile(m_order.service), m_settings.timeoutSeconds);
    auto transfer = std::make_unique<Transfer>(std::move(request), m_retry, m_curl, listener());
    Transfer *started = transfer.get();
    m_listings.emplace(started, ListingRun{std::move(transfer), page});
    started->startHop();
}

void BatchRunner::bytesArrived(Transfer &, qint64 bytes)
{
    m_bytesInFlight += bytes;
    m_progressDirty = true;
}

void BatchRunner::hopEnded(Transfer &transfer)
{
    if (transfer.request().kind == TransferRequest::Kind::File)
        m_slots.hopEnded(transfer);
}

void BatchRunner::readyForHop(Transfer &transfer)
{
    // Redirect hops and retries go ahead of the posts not yet started, so
    // pages end sooner.
    if (transfer.request().kind == TransferRequest::Kind::File)
        m_slots.queue(transfer, true);
    else
        transfer.startHop();
}

void BatchRunner::transferFinished(Transfer &transfer, const TransferResult &result)
{
    if (const auto listing = m_listings.find(&transfer); listing != m_listings.end()) {
        const int page = listing->second.page;
        retire(std::move(listing->second.transfer));
        m_listings.erase(listing);
        listingEnded(page, result);
        return;
    }
    const auto file = m_files.find(&transfer);
    if (file == m_files.end())
        return;
    m_slots.forget(transfer);
    FileRun run = std::move(file->second);
    m_files.erase(file);
    retire(std::move(run.transfer));
    if (result.failure && result.failure->kind == FailureKind::NotWritable && result.failure->path == m_folder.path()) {
        stopWith(*result.failure);
        return;
    }
    if (result.ok()) {
        m_bytesInFlight -= result.bytes;
        m_summary.bytes += result.bytes;
    }
    postEnded(run.page, run.index, run.id, result.failure);
    maybeFinish();
}

void BatchRunner::listingEnded(int page, const TransferResult &result)
{
    const ListingRead read = readListing(result, m_order.board);
    if (read.failure) {
        listingFailed(page, *read.failure);
    } else {
        queuePosts(page, read.page);
        if (m_finished)
            return;
    }
    if (m_finished)
        return;
    requestPages();
    maybeFinish();
}

void BatchRunner::listingFailed(int page, const Failure &failure)
{
    ++m_summary.pagesFailed;
    // A board that refuses one page refuses the next ones the same way.
    m_stopPaging = true;
    emit pageFailed(id(), page, failure);
}

void BatchRunner::queuePosts(int page, const ListingPage &listing)
{
    ++m_summary.pagesDone;
    m_progressDirty = true;
    const int count = int(listing.posts.size());
    if (count == 0) {
        // Past the last page of results: the following pages are empty too.
        m_stopPaging = true;
        emit pageDone(id(), page, 0, 0, Failure{});
        return;
    }

    m_pages[page].posts = count;
    m_summary.known += count;
    for (int index = 0; index < count; ++index) {
        PostPlan plan = planPost(listing.posts[size_t(index)], m_order.service, m_access.base);
        if (!plan.ok()) {
            postEnded(page, index, plan.idText, skipFailure(plan));
            if (m_finished)
                return; // a listener stopped everything
            continue;
        }
        TransferRequest request;
        request.url = plan.address;
        request.userAgent = m_fileAgent;
        request.timeoutSeconds = m_settings.timeoutSeconds;
        request.caFile = m_order.board.caFile(m_order.service);
        request.save = {&m_folder, postFileName(index, plan.idText, QString()), plan.extension, QByteArray()};

        auto transfer = std::make_unique<Transfer>(std::move(request), m_retry, m_curl, listener());
        Transfer *queued = transfer.get();
        m_files.emplace(queued, FileRun{std::move(transfer), page, index, plan.idText});
        m_slots.queue(*queued, false);
    }
    emit progress(currentProgress());
}

void BatchRunner::postEnded(int page, int index, const QString &postId, const std::optional<Failure> &failure)
{
    PageState &state = m_pages[page];
    ++state.ended;
    if (!failure) {
        ++state.saved;
        ++m_summary.saved;
    } else {
        ++state.failed;
        ++m_summary.failed;
        if (state.failed == 1)
            state.firstFailure = *failure;
        emit postFailed(id(), page, index, postId, *failure);
        if (m_finished)
            return;
    }
    m_progressDirty = true;
    if (state.ended == state.posts)
        emit pageDone(id(), page, state.saved, state.failed, state.firstFailure);
}

// The folder cannot be written: every other file would fail the same way.
void BatchRunner::stopWith(const Failure &failure)
{
    m_summary.failure = failure;
    dropTransfers();
    finish();
}

// A transfer that has told its end is still on the stack below; it is
// deleted once control is back in the event loop.
void BatchRunner::retire(std::unique_ptr<Transfer> transfer)
{
    if (m_ended.empty()) {
        QMetaObject::invokeMethod(this, [this] { m_ended.clear(); }, Qt::QueuedConnection);
    }
    m_ended.push_back(std::move(transfer));
}

void BatchRunner::dropTransfers()
{
    for (auto &[transfer, run] : m_files)
        m_slots.forget(*run.transfer);
    m_files.clear();   // each removes its temporary file
    m_listings.clear();
    m_stopPaging = true;
}

void BatchRunner::abort()
{
    if (m_finished)
        return;
    dropTransfers();
    m_summary.aborted = true;
    finish();
}

void BatchRunner::maybeFinish()
{
    if (m_finished || !m_listings.empty() || !m_files.empty())
        return;
    if (!m_stopPaging && m_nextPage <= m_order.pageCount)
        return;
    finish();
}

void BatchRunner::finish()
{
    m_finished = true;
    emit progress(currentProgress());
    emit batchFinished(m_summary);
}

void BatchRunner::reportProgressIfChanged()
{
    if (m_progressDirty && !m_finished) {
        m_progressDirty = false;
        emit progress(currentProgress());
    }
}

BatchProgress BatchRunner::currentProgress() const
{
    BatchProgress progress;
    progress.batchId = id();
    progress.pagesDone = m_summary.pagesDone + m_summary.pagesFailed;
    progress.pageCount = m_order.pageCount;
    progress.known = m_summary.known;
    progress.saved = m_summary.saved;
    progress.failed = m_summary.failed;
    progress.bytes = m_summary.bytes + std::max<qint64>(0, m_bytesInFlight);
    return progress;
}

} // namespace kestrelpix
