#include "engine/filesink.h"

#include "board/contenttype.h"
#include "board/postfilename.h"
#include "engine/batchfolder.h"
#include "engine/checksumhash.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrelpix {

namespace {

// Bytes gathered before each write: large writes cost the least CPU, and a
// few of these per transfer is all the memory a file takes.
constexpr qint64 gatherBytes = 512 * 1024;
// Enough of the body to tell an HTML document from a media file.
constexpr qint64 sniffBytes = 512;

// A write the system cuts short is tried again for the rest: the next try
// fails outright and so gives the system's reason (a full disk, say), where
// the short write alone gives none.
std::optional<QString> writeAll(QFile &file, QByteArrayView block)
{
    while (!block.isEmpty()) {
        const qint64 written = file.write(block.data(), block.size());
        if (written <= 0)
            return file.errorString();
        block = block.sliced(written);
    }
    return std::nullopt;
}

#ifdef Q_OS_UNIX
bool sameFile(int descriptor, const QString &path)
{
    struct stat open {};
    struct stat named {};
    return fstat(descriptor, &open) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
#endif

// Held until the file is closed, and by the system only for a live process:
// a writer killed at any moment leaves its file unlocked. A lock taken on a
// file that was removed as abandoned just before is worth nothing; no one
// else ever renames a temporary, so a file with a link left still has the
// name it was made with (and asking the open file costs no look-up in a
// folder of many thousand names).
bool lockAsWriter(const QFile &file)
{
#ifdef Q_OS_UNIX
    struct stat open {};
    return flock(file.handle(), LOCK_EX | LOCK_NB) == 0 && fstat(file.handle(), &open) == 0 && open.st_nlink > 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

#ifdef Q_OS_LINUX
// Gives a file opened without a name the name target. Linking the open file
// itself spares the look-up of its /proc entry, but older kernels allow that
// only to a process that may read any file; once refused, /proc it is.
int linkOpenFile(int descriptor, const QByteArray &target)
{
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(descriptor, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1; // EEXIST above all, which the caller handles
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    const int linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    // Only /proc working where the descriptor did not tells that the kernel
    // refused it, rather than a folder gone meanwhile.
    if (linked == 0)
        byDescriptor.store(false, std::memory_order_relaxed);
    return linked;
}
#endif

} // namespace

FileSink::FileSink(QThreadPool &workers, BatchFolder &folder, const QString &fileName,
                   const QByteArray &contentType, qint64 announcedLength)
    : m_workers(workers)
    , m_folder(folder)
    , m_finalPath(folder.path() + fileName)
    , m_contentType(contentType)
{
    m_buffer.reserve(announcedLength > 0 ? std::min(announcedLength, gatherBytes) : gatherBytes);
}

FileSink::~FileSink()
{
    discard();
}

void FileSink::expectChecksum(const Checksum &checksum)
{
    m_expected = hashAlgorithm(checksum.kind) ? Checksum{checksum.kind, checksum.hex.trimmed().toLower()} : Checksum{};
}

bool FileSink::isTemporaryName(const QString &fileName)
{
    return postfilename::isTemporary(fileName);
}

bool FileSink::isWebPageType(const QByteArray &contentType)
{
    const QByteArray type = mediaType(contentType);
    return type == "text/html" || type == "application/xhtml+xml";
}

bool FileSink::looksLikeWebPage(const QByteArray &firstBytes)
{
    QByteArrayView rest(firstBytes);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r'
                               || rest.front() == '\n' || rest.front() == '\f'))
        rest = rest.sliced(1);
    const QByteArray head = rest.first(std::min<qsizetype>(rest.size(), 16)).toByteArray().toLower();
    if (head.startsWith("<!--"))
        return true;
    // The openings browsers take as HTML, each followed by a space or '>'.
    static const char *const tags[] = {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe",
                                       "<title", "<style", "<table", "<div", "<font", "<br", "<h1",
                                       "<p", "<a", "<b"};
    for (const char *tag : tags) {
        const qsizetype length = qsizetype(std::strlen(tag));
        if (head.startsWith(tag) && head.size() > length) {
            const char next = head.at(length);
            if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r')
                return true;
        }
    }
    return false;
}

bool FileSink::wouldWait(qint64 size) const
{
    return m_buffer.size() + size > gatherBytes && blockPending();
}

bool FileSink::blockPending() const
{
    return m_inFlight.isValid() && !m_inFlight.isFinished();
}

void FileSink::setBlockDoneHook(std::function<void()> hook)
{
    m_blockDone = std::move(hook);
}

std::optional<Failure> FileSink::append(const char *data, qint64 size)
{
    if (m_size == 0 && isWebPageType(m_contentType))
        return Failure{FailureKind::WebPage, 0, {}, {}};
    // A block that could not be written ends the transfer now rather than
    // after the rest of the file has arrived for nothing.
    if (auto failure = settleIfDone())
        return failure;
    m_size += size;
    if (m_buffer.size() + size > gatherBytes) {
        if (auto failure = handOver())
            return failure;
    }
    m_buffer.append(data, size);
    return checkNotWebPage(false);
}

std::optional<Failure> FileSink::commit(qint64 announcedLength)
{
    if (m_size == 0)
        return Failure{FailureKind::EmptyBody, 0, {}, {}};
    if (auto failure = settle())
        return failure;
    if (auto failure = checkNotWebPage(true))
        return failure;
    if (announcedLength >= 0 && announcedLength != m_size) {
        return Failure{FailureKind::Incomplete, 0,
                       QStringLiteral("%1 of %2 bytes").arg(m_size).arg(announcedLength), {}};
    }
    // The last block is hashed and written here: it is at most one block,
    // and a file that fits in one never waits on another thread.
    if (!m_temporary) {
        if (const std::optional<std::optional<Failure>> placed = placeWhole())
            return *placed;
        if (auto failure = open())
            return failure;
    }
    if (m_temporary->hash) {
        m_temporary->hash->addData(m_buffer);
        if (m_temporary->hash->result().toHex() != m_expected.hex)
            return Failure{FailureKind::ChecksumMismatch, 0, {}, {}};
    }
    if (auto failure = writeLast())
        return failure;

    // Deliberately no flush to disk: on a large file it costs as long as the
    // download itself (the README says what a power cut can leave). Renamed
    // while still open, so the lock covers the file until it has its name.
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(m_temporaryPath.toStdU16String()),
                            std::filesystem::path(m_finalPath.toStdU16String()), code);
    if (code)
        return writeFailure(QString::fromLocal8Bit(code.message()));
    m_temporaryPath.clear(); // nothing left to discard
    m_temporary.reset();
    return std::nullopt;
}

// A file that arrived whole in one block is written to a file without a
// name and linked in under its final name once complete: one entry made in
// the folder instead of a temporary made and renamed, nothing to lock, and
// nothing left behind by a writer killed on the way. Nothing (std::nullopt)
// when the system or its file system cannot: the named temporary does.
std::optional<std::optional<Failure>> FileSink::placeWhole()
{
#ifdef Q_OS_LINUX
    if (auto failure = m_folder.prepare())
        return failure;
    if (const auto algorithm = hashAlgorithm(m_expected.kind)) {
        if (QCryptographicHash::hash(m_buffer, *algorithm).toHex() != m_expected.hex)
            return Failure{FailureKind::ChecksumMismatch, 0, {}, {}};
    }
    const QByteArray folder = QFile::encodeName(m_folder.path());
    const int descriptor = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return std::nullopt;
    const auto closed = qScopeGuard([descriptor] { ::close(descriptor); });
    for (QByteArrayView rest(m_buffer); !rest.isEmpty();) {
        const ssize_t written = ::write(descriptor, rest.data(), size_t(rest.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return writeFailure(written < 0 ? qt_error_string(errno) : QString());
        rest = rest.sliced(written);
    }
    const QByteArray target = QFile::encodeName(m_finalPath);
    if (linkOpenFile(descriptor, target) == 0) {
        m_buffer.resize(0);
        return std::optional<Failure>{};
    }
    if (errno != EEXIST)
        return std::nullopt; // no /proc, say: written again under a temporary name
    // A file of that name (one being repaired) is replaced at once, as a
    // rename does, under a temporary name linked in first.
    for (int tries = 0; tries < 16; ++tries) {
        const QString temporary = postfilename::temporary(m_finalPath, QRandomGenerator::global()->generate());
        const QByteArray named = QFile::encodeName(temporary);
        if (linkOpenFile(descriptor, named) != 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        if (::rename(named.constData(), target.constData()) != 0) {
            const QString reason = qt_error_string(errno);
            ::unlink(named.constData());
            return writeFailure(reason);
        }
        m_buffer.resize(0);
        return std::optional<Failure>{};
    }
    return std::nullopt;
#else
    return std::nullopt;
#endif
}

std::optional<Failure> FileSink::checkNotWebPage(bool final)
{
    if (m_sniffed || (!final && m_buffer.size() < sniffBytes))
        return std::nullopt;
    m_sniffed = true;
    if (looksLikeWebPage(m_buffer.first(std::min<qsizetype>(m_buffer.size(), sniffBytes))))
        return Failure{FailureKind::WebPage, 0, {}, {}};
    return std::nullopt;
}

std::optional<Failure> FileSink::handOver()
{
    // Whatever the first bytes are, they are judged before any is kept.
    if (auto failure = checkNotWebPage(true))
        return failure;
    // Waiting for the block before is what holds a file to two blocks of
    // memory when the disk is slower than the network.
    if (auto failure = settle())
        return failure;
    if (!m_temporary) {
        if (auto failure = open())
            return failure;
    }
    QByteArray block = std::exchange(m_buffer, std::move(m_spare));
    m_buffer.resize(0); // keeps its capacity for the next round
    m_buffer.reserve(gatherBytes);

    m_inFlight = QtConcurrent::run(&m_workers, &FileSink::writeBlock, std::move(m_temporary), std::move(block));
    // After the job has ended: whoever the hook wakes finds the block settled.
    if (m_blockDone)
        m_inFlight.then(QtFuture::Launch::Sync, [hook = m_blockDone](const QFuture<BlockWritten> &) { hook(); });
    return std::nullopt;
}

FileSink::BlockWritten FileSink::writeBlock(std::shared_ptr<Temporary> temporary, QByteArray block)
{
    if (temporary->hash)
        temporary->hash->addData(block);
    std::optional<QString> error = writeAll(temporary->file, block);
    return BlockWritten{std::move(temporary), std::move(block), std::move(error)};
}

std::optional<Failure> FileSink::writeLast()
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    if (const std::optional<QString> reason = writeAll(m_temporary->file, m_buffer))
        return writeFailure(*reason);
    m_buffer.resize(0);
    return std::nullopt;
}

std::optional<Failure> FileSink::settle()
{
    if (m_inFlight.isValid()) {
        BlockWritten written = m_inFlight.result();
        m_inFlight = {};
        m_temporary = std::move(written.temporary);
        m_spare = std::move(written.block);
        if (written.error)
            m_failure = writeFailure(*written.error);
    }
    return m_failure;
}

std::optional<Failure> FileSink::settleIfDone()
{
    return blockPending() ? m_failure : settle();
}

std::optional<Failure> FileSink::open()
{
    if (auto failure = m_folder.prepare())
        return failure;
    auto temporary = std::make_shared<Temporary>();
    // Hashing costs about as much CPU as the transfer: only when asked.
    if (const auto algorithm = hashAlgorithm(m_expected.kind))
        temporary->hash = std::make_unique<QCryptographicHash>(*algorithm);
    QFile &file = temporary->file;
    for (int tries = 0; tries < 16; ++tries) {
        const quint32 tag = QRandomGenerator::global()->generate();
        file.setFileName(postfilename::temporary(m_finalPath, tag));
        // Exclusive, so that two transfers of one name never share a file.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (lockAsWriter(file)) {
                m_temporaryPath = file.fileName();
                m_temporary = std::move(temporary);
                return std::nullopt;
            }
            // Another batch took it for abandoned in the moment before the
            // lock: it removes it, and this one takes a new name.
            file.close();
            continue;
        }
        // Only a name already taken is worth another try.
        if (!file.exists())
            break;
    }
    return writeFailure(file.errorString());
}

Failure FileSink::writeFailure(const QString &reason) const
{
    return Failure{FailureKind::NotWritable, 0, reason, m_finalPath};
}

void FileSink::discard()
{
    // A block's job may still be writing into the file: one block at most.
    if (m_inFlight.isValid()) {
        m_inFlight.waitForFinished();
        m_temporary = m_inFlight.result().temporary;
        m_inFlight = {};
    }
    // Removes only a file this sink made, and while it still holds the lock.
    if (!m_temporaryPath.isEmpty())
        QFile::remove(m_temporaryPath);
    m_temporaryPath.clear();
    m_temporary.reset();
}

void FileSink::removeIfAbandoned(const QString &path)
{
#ifdef Q_OS_UNIX
    // Removed while holding the lock its writer would hold, and only if the
    // name still is the file locked: a writer that made a file of this name
    // just now sees it lost its name and takes another.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (sameFile(file.handle(), path))
        QFile::remove(path);
#else
    // An open file cannot be removed here: its writer's alone holds it.
    QFile::remove(path);
#endif
}

} // namespace kestrelpix
