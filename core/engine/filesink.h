#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "board/post.h"
#include "engine/failure.h"

class QThreadPool;

namespace kestrelpix {

class BatchFolder;

// Where one file's bytes go: an exclusive temporary file beside the final
// name (" <index> <id>.<ext>.<random>.part"), filled in few large writes,
// checked and renamed into place, or removed. The final name is only ever
// touched by the rename, so a failure leaves an earlier file of that name
// as it was.
//
// The caller's thread only gathers bytes. Each full block is hashed and
// written on a worker thread while the next one fills, at most one block per
// file in the worker's hands: the caller waits on the disk only when it has
// filled the next block before the last one is written, which also holds a
// file to two blocks of memory.
//
// The temporary file is locked for as long as it is open, so that the next
// batch into the folder can tell one whose writer is gone (killed, crashed)
// from one still being written. A file that arrives whole in one block
// (most files of a board are small) goes through a file without a name
// where the system has them, linked in under its final name when complete.
class FileSink
{
public:
    // fileName is inside the folder; contentType is the reply's. Blocks are
    // written on the workers' threads.
    FileSink(QThreadPool &workers, BatchFolder &folder, const QString &fileName, const QByteArray &contentType,
             qint64 announcedLength = -1);
    ~FileSink(); // discards whatever was not committed
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    // The board's checksum of the file, of whatever kind it gives; checked
    // before the rename. Call before the first append.
    void expectChecksum(const Checksum &checksum);

    // Whether append(size bytes) would have to wait for the block before to
    // be written. A caller that must not wait holds the bytes back and tries
    // again once the block-done hook has run.
    bool wouldWait(qint64 size) const;
    // A block is still in the worker's hands.
    bool blockPending() const;
    // Runs on a worker thread after each block it wrote, whatever the
    // outcome, once blockPending() is false. It must not touch this sink.
    void setBlockDoneHook(std::function<void()> hook);

    std::optional<Failure> append(const char *data, qint64 size);
    // Checks what arrived and renames it into place. announcedLength is the
    // reply's Content-Length when the body was not compressed, or -1.
    std::optional<Failure> commit(qint64 announcedLength);

    qint64 size() const { return m_size; }
    const QString &finalPath() const { return m_finalPath; }

    static bool isTemporaryName(const QString &fileName);
    // Removes the temporary file at path unless its writer is alive.
    static void removeIfAbandoned(const QString &path);
    // Text/html, or bytes that open like an HTML document.
    static bool isWebPageType(const QByteArray &contentType);
    static bool looksLikeWebPage(const QByteArray &firstBytes);

private:
    // The open temporary file and the checksum of what went into it. While a
    // block is being written it belongs to that job alone: the sink holds it
    // again only once the job has ended.
    struct Temporary {
        QFile file;
        std::unique_ptr<QCryptographicHash> hash; // only while a checksum is expected
    };
    // What a block's job gives back: the file, the block's buffer (kept for
    // the next round) and the system's reason if the write failed.
    struct BlockWritten {
        std::shared_ptr<Temporary> temporary;
        QByteArray block;
        std::optional<QString> error;
    };

    static BlockWritten writeBlock(std::shared_ptr<Temporary> temporary, QByteArray block);
    std::optional<Failure> checkNotWebPage(bool final);
    std::optional<Failure> handOver();
    std::optional<Failure> writeLast();
    std::optional<Failure> settle();
    std::optional<Failure> settleIfDone();
    std::optional<std::optional<Failure>> placeWhole();
    std::optional<Failure> open();
    Failure writeFailure(const QString &reason) const;
    void discard();

    QThreadPool &m_workers;
    BatchFolder &m_folder;
    QString m_finalPath;
    QByteArray m_contentType;
    std::shared_ptr<Temporary> m_temporary; // empty while a block's job holds it, or before the first write
    QString m_temporaryPath;                // the file this sink made, until renamed or removed
    QByteArray m_buffer;
    QByteArray m_spare; // the last block's buffer, back from its job
    QFuture<BlockWritten> m_inFlight;
    Checksum m_expected; // kind None: nothing is hashed
    std::function<void()> m_blockDone;
    std::optional<Failure> m_failure; // a write that failed stays failed
    qint64 m_size = 0;
    bool m_sniffed = false;
};

} // namespace kestrelpix
