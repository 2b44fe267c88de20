#include "engine/downloadengine.h"

#include <algorithm>

namespace kestrelpix {

namespace {

constexpr int progressIntervalMs = 200;

DownloadSettings bounded(DownloadSettings settings)
{
    settings.jobs = DownloadSettings::jobsBounds.clamp(settings.jobs);
    settings.retries = DownloadSettings::retriesBounds.clamp(settings.retries);
    settings.timeoutSeconds = DownloadSettings::timeoutBounds.clamp(settings.timeoutSeconds);
    return settings;
}

} // namespace

DownloadEngine::DownloadEngine(const DownloadSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(bounded(settings))
    , m_curl(std::make_unique<CurlMulti>())
    , m_queue(m_settings.jobs, maxTransfersPerHost)
{
    m_workers.setObjectName(QStringLiteral("kestrelpix-workers"));
    qRegisterMetaType<kestrelpix::BatchProgress>();
    qRegisterMetaType<kestrelpix::BatchSummary>();
    qRegisterMetaType<kestrelpix::Failure>();
    m_progressTimer.setInterval(progressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadEngine::reportProgress);
}

DownloadEngine::~DownloadEngine()
{
    // Silently: whoever listens may be half destroyed already.
    blockSignals(true);
}

template <typename... Args>
void DownloadEngine::relay(BatchRunner *batch, void (BatchRunner::*from)(Args...),
                           void (DownloadEngine::*to)(Args...))
{
    connect(batch, from, this, [this, to](Args... arguments) {
        ++m_signalDepth;
        (this->*to)(arguments...);
        --m_signalDepth;
    });
}

void DownloadEngine::setLibrary(Library *library, bool links)
{
    m_library = library;
    m_linkFiles = links;
}

int DownloadEngine::startBatch(const BatchOrder &order)
{
    const int id = m_nextBatchId++;
    FileSlots &fileSlots = *this;
    auto batch = std::make_unique<BatchRunner>(id, order, m_settings, *m_curl, m_workers, fileSlots, m_pace);
    BatchRunner *started = batch.get();
    started->useLibrary(m_library, m_linkFiles);
    relay(started, &BatchRunner::batchStarted, &DownloadEngine::batchStarted);
    relay(started, &BatchRunner::pageDone, &DownloadEngine::pageDone);
    relay(started, &BatchRunner::pageFailed, &DownloadEngine::pageFailed);
    relay(started, &BatchRunner::postFailed, &DownloadEngine::postFailed);
    relay(started, &BatchRunner::postFiltered, &DownloadEngine::postFiltered);
    relay(started, &BatchRunner::progress, &DownloadEngine::progress);
    relay(started, &BatchRunner::batchFinished, &DownloadEngine::batchFinished);
    connect(started, &BatchRunner::batchFinished, this, [this, id] { dropLater(id); });
    m_batches.emplace(id, std::move(batch));
    // Begin from the event loop so that every outcome, even an immediate
    // refusal, reaches the caller through the signals after this returns.
    QMetaObject::invokeMethod(started, &BatchRunner::begin, Qt::QueuedConnection);
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    return id;
}

void DownloadEngine::abortAll()
{
    if (m_signalDepth == 0) {
        forEachBatch(batchIds(), &BatchRunner::abort);
        return;
    }
    QMetaObject::invokeMethod(this, [this, ids = batchIds()] { forEachBatch(ids, &BatchRunner::abort); },
                              Qt::QueuedConnection);
}

std::vector<int> DownloadEngine::batchIds() const
{
    std::vector<int> ids;
    ids.reserve(m_batches.size());
    for (const auto &entry : m_batches)
        ids.push_back(entry.first);
    return ids;
}

void DownloadEngine::forEachBatch(const std::vector<int> &ids, void (BatchRunner::*action)())
{
    // By id: a listener may start batches while this runs, and a finished
    // one is dropped from the event loop.
    for (const int id : ids) {
        const auto it = m_batches.find(id);
        if (it != m_batches.end())
            (it->second.get()->*action)();
    }
}

int DownloadEngine::runningBatches() const
{
    return int(std::count_if(m_batches.begin(), m_batches.end(),
                             [](const auto &entry) { return !entry.second->isFinished(); }));
}

int DownloadEngine::activeTransfers() const
{
    return m_queue.running();
}

void DownloadEngine::queue(Transfer &transfer, bool front)
{
    m_queue.enqueue(&transfer, transfer.hostKey(), front);
    startWaitingTransfers();
}

void DownloadEngine::hopEnded(Transfer &transfer)
{
    m_queue.release(&transfer);
    startWaitingTransfers();
}

void DownloadEngine::forget(Transfer &transfer)
{
    m_queue.remove(&transfer);
    // Called while a batch deletes its transfers, maybe many: their freed
    // connections go to whoever waits once that is over.
    if (!m_pumpQueued) {
        m_pumpQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_pumpQueued = false;
            startWaitingTransfers();
        }, Qt::QueuedConnection);
    }
}

void DownloadEngine::startWaitingTransfers()
{
    // Starting a hop never ends one at once, but a batch queueing a page's
    // posts calls in here once per post: one loop at a time is enough.
    if (m_starting)
        return;
    m_starting = true;
    while (Transfer *transfer = m_queue.takeNext())
        transfer->startHop();
    m_starting = false;
}

void DownloadEngine::reportProgress()
{
    forEachBatch(batchIds(), &BatchRunner::reportProgressIfChanged);
}

void DownloadEngine::dropLater(int batchId)
{
    // Deleted from the event loop: callers up the stack still hold the batch.
    QMetaObject::invokeMethod(this, [this, batchId] {
        m_batches.erase(batchId);
        if (m_batches.empty())
            m_progressTimer.stop();
    }, Qt::QueuedConnection);
}

} // namespace kestrelpix
