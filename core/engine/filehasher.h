#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace kestrelpix {

// Works out the MD5 of files on a thread of its own, so that checking a
// folder of large files never holds up the event loop of the thread that
// asks. Each answer arrives as a queued signal on the asking thread.
class FileHasher : public QObject
{
    Q_OBJECT

public:
    explicit FileHasher(QObject *parent = nullptr);
    ~FileHasher() override; // drops whatever is still waiting, and waits for the file being read

    // Asks for the hex MD5 of the file at path; `token` comes back with it.
    void hash(quint64 token, const QString &path);

signals:
    // Lower-case hex digits, or empty when the file could not be read.
    void hashed(quint64 token, const QByteArray &md5);

private:
    QThread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    QObject *m_worker; // lives on m_thread
};

} // namespace kestrelpix
