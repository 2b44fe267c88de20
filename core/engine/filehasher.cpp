#include "engine/filehasher.h"

#include "engine/checksumhash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPromise>
#include <QtConcurrentRun>

namespace kestrelpix {

namespace {

// Small enough that giving up waits for little, large enough to read fast.
constexpr qint64 readBytes = 1024 * 1024;

// Everything it touches is its own: the path is a copy, the file and the
// hash are made here.
void checksumOf(QPromise<QByteArray> &promise, const QString &path, ChecksumKind kind)
{
    const auto algorithm = hashAlgorithm(kind);
    QFile file(path);
    if (!algorithm || !file.open(QIODevice::ReadOnly)) {
        promise.addResult(QByteArray());
        return;
    }
    QCryptographicHash hash(*algorithm);
    QByteArray buffer(readBytes, Qt::Uninitialized);
    for (;;) {
        if (promise.isCanceled())
            return;
        const qint64 got = file.read(buffer.data(), readBytes);
        if (got < 0) {
            promise.addResult(QByteArray());
            return;
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    promise.addResult(hash.result().toHex());
}

} // namespace

FileHasher::FileHasher(QThreadPool &workers, QObject *parent)
    : QObject(parent)
    , m_workers(workers)
{
    connect(&m_watcher, &QFutureWatcher<QByteArray>::finished, this, &FileHasher::oneDone);
}

FileHasher::~FileHasher()
{
    // The job owns all it touches, so nothing here waits for it.
    m_watcher.disconnect(this);
    m_watcher.cancel();
}

void FileHasher::hash(quint64 token, const QString &path, ChecksumKind kind)
{
    m_waiting.push_back(Job{token, path, kind});
    if (!m_busy)
        startNext();
}

void FileHasher::startNext()
{
    m_busy = !m_waiting.empty();
    if (!m_busy)
        return;
    Job job = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running = job.token;
    m_watcher.setFuture(QtConcurrent::run(&m_workers, &checksumOf, std::move(job.path), job.kind));
}

void FileHasher::oneDone()
{
    const quint64 token = m_running;
    const QFuture<QByteArray> done = m_watcher.future();
    const QByteArray hex = done.resultCount() > 0 ? done.result() : QByteArray();
    startNext();
    // Last: whoever hears it may ask for more, or drop this hasher.
    emit hashed(token, hex);
}

} // namespace kestrelpix
