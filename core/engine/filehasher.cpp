#include "engine/filehasher.h"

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
void md5Of(QPromise<QByteArray> &promise, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        promise.addResult(QByteArray());
        return;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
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
        md5.addData(QByteArrayView(buffer.constData(), got));
    }
    promise.addResult(md5.result().toHex());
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

void FileHasher::hash(quint64 token, const QString &path)
{
    m_waiting.emplace_back(token, path);
    if (!m_busy)
        startNext();
}

void FileHasher::startNext()
{
    m_busy = !m_waiting.empty();
    if (!m_busy)
        return;
    auto [token, path] = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_running = token;
    m_watcher.setFuture(QtConcurrent::run(&m_workers, &md5Of, std::move(path)));
}

void FileHasher::oneDone()
{
    const quint64 token = m_running;
    const QFuture<QByteArray> done = m_watcher.future();
    const QByteArray md5 = done.resultCount() > 0 ? done.result() : QByteArray();
    startNext();
    // Last: whoever hears it may ask for more, or drop this hasher.
    emit hashed(token, md5);
}

} // namespace kestrelpix
