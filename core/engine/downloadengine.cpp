#include "engine/downloadengine.h"

#include <QSignalBlocker>

#include <algorithm>

namespace kestrelpix {

namespace {

constexpr int progressIntervalMs = 200;

DownloadSettings bounded(DownloadSettings settings)
{
    settings.jobs = std::clamp(settings.jobs, 1, 32);
    settings.retries = std::max(0, settings.retries);
    settings.timeoutSeconds = std::max(1, settings.timeoutSeconds);
    return settings;
}

} // namespace

DownloadEngine::DownloadEngine(const DownloadSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(bounded(settings))
    , m_curl(new CurlMulti(this))
    , m_queue(m_settings.jobs, maxTransfersPerHost)
{
    qRegisterMetaType<kestrelpix::BatchProgress>();
    qRegisterMetaType<kestrelpix::BatchSummary>();
    qRegisterMetaType<kestrelpix::Failure>();
    m_progressTimer.setInterval(progressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadEngine::reportProgress);
}

DownloadEngine::~DownloadEngine()
{
    // Silently: whoever listens may be half destroyed already. The batches
    // go before the transfer layer they use.
    const QSignalBlocker quiet(this);
    for (auto &[id, batch] : m_batches)
        delete batch;
    m_batches.clear();
    delete m_curl;
}

int DownloadEngine::startBatch(const BatchOrder &order)
{
    const int id = m_nextBatchId++;
    auto *batch = new BatchRunner(id, order, m_settings, *m_curl, *this, this);
    connect(batch, &BatchRunner::batchStarted, this, &DownloadEngine::batchStarted);
    connect(batch, &BatchRunner::pageDone, this, &DownloadEngine::pageDone);
    connect(batch, &BatchRunner::pageFailed, this, &DownloadEngine::pageFailed);
    connect(batch, &BatchRunner::postFailed, this, &DownloadEngine::postFailed);
    connect(batch, &BatchRunner::postFiltered, this, &DownloadEngine::postFiltered);
    connect(batch, &BatchRunner::progress, this, &DownloadEngine::progress);
    connect(batch, &BatchRunner::batchFinished, this, [this, id](const BatchSummary &summary) {
        dropLater(id);
        emit batchFinished(summary);
    });
    m_batches.emplace(id, batch);
    // Begin from the event loop so that every outcome, even an immediate
    // refusal, reaches the caller through the signals after this returns.
    QMetaObject::invokeMethod(batch, &BatchRunner::begin, Qt::QueuedConnection);
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    return id;
}

void DownloadEngine::abortAll()
{
    forEachBatch(&BatchRunner::abort);
}

void DownloadEngine::forEachBatch(void (BatchRunner::*action)())
{
    // By id: a listener may start or stop batches while this runs.
    std::vector<int> ids;
    for (const auto &[id, batch] : m_batches)
        ids.push_back(id);
    for (const int id : ids) {
        const auto it = m_batches.find(id);
        if (it != m_batches.end())
            (it->second->*action)();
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
    forEachBatch(&BatchRunner::reportProgressIfChanged);
}

void DownloadEngine::dropLater(int batchId)
{
    // Deleted from the event loop: callers up the stack still hold the batch.
    QMetaObject::invokeMethod(this, [this, batchId] {
        const auto it = m_batches.find(batchId);
        if (it == m_batches.end())
            return;
        delete it->second;
        m_batches.erase(it);
        if (m_batches.empty())
            m_progressTimer.stop();
    }, Qt::QueuedConnection);
}

} // namespace kestrelpix
