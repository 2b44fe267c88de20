#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <deque>

#include "board/post.h"

class QThreadPool;

namespace kestrelpix {

// Works out the checksums of files on the engine's workers, one file at a time,
// so that checking a folder of large files never holds up the event loop
// nor takes every worker from the files being written. Each answer arrives
// as a signal on the asking thread.
class FileHasher : public QObject
{
    Q_OBJECT

public:
    explicit FileHasher(QThreadPool &workers, QObject *parent = nullptr);
    ~FileHasher() override; // drops whatever is still waiting; the file being read is given up

    // Asks for the checksum of that kind of the file at path, in hex;
    // `token` comes back with it.
    void hash(quint64 token, const QString &path, ChecksumKind kind);

signals:
    // Lower-case hex digits, or empty when the file could not be read.
    void hashed(quint64 token, const QByteArray &hex);

private:
    void startNext();
    void oneDone();

    QThreadPool &m_workers;
    struct Job {
        quint64 token = 0;
        QString path;
        ChecksumKind kind = ChecksumKind::None;
    };
    std::deque<Job> m_waiting;
    quint64 m_running = 0;
    bool m_busy = false;
    QFutureWatcher<QByteArray> m_watcher;
};

} // namespace kestrelpix
