#include "engine/filesink.h"

#include "board/contenttype.h"
#include "board/postfilename.h"
#include "engine/batchfolder.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kestrelpix {

namespace {

// Bytes gathered before each write: large writes cost the least CPU, and a
// few of these per transfer is all the memory a file takes.
constexpr qint64 gatherBytes = 512 * 1024;
// Enough of the body to tell an HTML document from a media file.
constexpr qint64 sniffBytes = 512;

// The engine's own threads for blocks, so that files never queue behind
// whatever else the program hands to Qt's shared pool.
QThreadPool &blockWorkers()
{
    static QThreadPool pool;
    return pool;
}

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

} // namespace

FileSink::FileSink(BatchFolder &folder, const QString &fileName, const QByteArray &contentType,
                   qint64 announcedLength)
    : m_folder(folder)
    , m_finalPath(folder.path() + fileName)
    , m_contentType(contentType)
{
    m_buffer.reserve(announcedLength > 0 ? std::min(announcedLength, gatherBytes) : gatherBytes);
}

FileSink::~FileSink()
{
    discard();
}

void FileSink::expectMd5(const QByteArray &hexDigest)
{
    m_expectedMd5 = hexDigest.trimmed().toLower();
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
    return m_inFlight.valid() && m_inFlight.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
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
    if (!m_expectedMd5.isEmpty()) {
        m_md5.addData(m_buffer);
        if (m_md5.result().toHex() != m_expectedMd5)
            return Failure{FailureKind::ChecksumMismatch, 0, {}, {}};
    }
    if (auto failure = writeLast())
        return failure;
    m_file.close();

    // Deliberately no flush to disk: on a large file it costs as long as the
    // download itself, and a file lost to a power cut can simply be fetched again.
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(m_file.fileName().toStdU16String()),
                            std::filesystem::path(m_finalPath.toStdU16String()), code);
    if (code)
        return writeFailure(QString::fromLocal8Bit(code.message()));
    m_file.setFileName(QString()); // nothing left to discard
    return std::nullopt;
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
    if (!m_file.isOpen()) {
        if (auto failure = open())
            return failure;
    }
    m_inWorker.swap(m_buffer);
    m_buffer.resize(0); // keeps its capacity for the next round
    m_buffer.reserve(gatherBytes);

    auto done = std::make_shared<std::promise<std::optional<QString>>>();
    m_inFlight = done->get_future();
    // Hashing costs about as much CPU as the transfer: only when asked.
    QCryptographicHash *md5 = m_expectedMd5.isEmpty() ? nullptr : &m_md5;
    // Pointers into this sink stay valid: nothing here is destroyed or
    // touched again before m_inFlight has been waited for.
    QFile *file = &m_file;
    const QByteArray *block = &m_inWorker;
    blockWorkers().start([file, md5, block, done, hook = m_blockDone] {
        if (md5)
            md5->addData(*block);
        done->set_value(writeAll(*file, *block));
        // After the value: whoever the hook wakes finds the block settled.
        if (hook)
            hook();
    });
    return std::nullopt;
}

std::optional<Failure> FileSink::writeLast()
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    if (!m_file.isOpen()) {
        if (auto failure = open())
            return failure;
    }
    if (const std::optional<QString> reason = writeAll(m_file, m_buffer))
        return writeFailure(*reason);
    m_buffer.resize(0);
    return std::nullopt;
}

std::optional<Failure> FileSink::settle()
{
    if (m_inFlight.valid()) {
        if (const std::optional<QString> reason = m_inFlight.get())
            m_failure = writeFailure(*reason);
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
    for (int tries = 0; tries < 16; ++tries) {
        const quint32 tag = QRandomGenerator::global()->generate();
        m_file.setFileName(postfilename::temporary(m_finalPath, tag));
        // Exclusive, so that two transfers of one name never share a file.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return std::nullopt;
        // Only a name already taken is worth another try.
        if (!m_file.exists())
            break;
    }
    const Failure failure = writeFailure(m_file.errorString());
    m_file.setFileName(QString());
    return failure;
}

Failure FileSink::writeFailure(const QString &reason) const
{
    return Failure{FailureKind::NotWritable, 0, reason, m_finalPath};
}

void FileSink::discard()
{
    // The worker may still be writing into the file: one block at most.
    if (m_inFlight.valid())
        m_inFlight.wait();
    // Removes only a file this sink created: the name is set only then.
    if (m_file.fileName().isEmpty())
        return;
    const bool created = m_file.isOpen() || m_file.exists();
    m_file.close();
    if (created)
        m_file.remove();
    m_file.setFileName(QString());
}

} // namespace kestrelpix
