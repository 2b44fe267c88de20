#include "engine/filehasher.h"

#include <QCryptographicHash>
#include <QFile>

namespace kestrelpix {

namespace {

// Small enough that stopping waits for little, large enough to read fast.
constexpr qint64 readBytes = 1024 * 1024;

QByteArray md5Of(const QString &path, const std::atomic<bool> &stopping)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray buffer(readBytes, Qt::Uninitialized);
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return {};
        const qint64 got = file.read(buffer.data(), readBytes);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        md5.addData(QByteArrayView(buffer.constData(), got));
    }
    return md5.result().toHex();
}

} // namespace

FileHasher::FileHasher(QObject *parent)
    : QObject(parent)
    , m_worker(new QObject)
{
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("kestrelpix-hasher"));
    m_thread.start(QThread::LowPriority);
}

FileHasher::~FileHasher()
{
    m_stopping->store(true);
    m_thread.quit();
    m_thread.wait();
}

void FileHasher::hash(quint64 token, const QString &path)
{
    // The answer is sent through this object's own thread's event loop; a
    // hasher deleted before then never hears of it.
    QMetaObject::invokeMethod(m_worker, [this, token, path, stopping = m_stopping] {
        const QByteArray md5 = md5Of(path, *stopping);
        if (stopping->load())
            return;
        QMetaObject::invokeMethod(this, [this, token, md5] { emit hashed(token, md5); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

} // namespace kestrelpix
