#include "engine/filesink.h"

#include "engine/batchfolder.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstring>

#include <filesystem>
#include <system_error>

namespace kestrelpix {

namespace {

// Bytes gathered before each write: large writes cost the least CPU, and a
// few of these per transfer is all the memory a file takes.
constexpr qint64 gatherBytes = 512 * 1024;
// Enough of the body to tell an HTML document from a media file.
constexpr qint64 sniffBytes = 512;

QByteArray mediaType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed().toLower();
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
    static const QRegularExpression pattern(QStringLiteral("^ \\d+ \\d+(\\.[a-z0-9]{1,5})?\\.[0-9a-f]{8}\\.part$"));
    return pattern.match(fileName).hasMatch();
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

std::optional<Failure> FileSink::append(const char *data, qint64 size)
{
    if (m_size == 0 && isWebPageType(m_contentType))
        return Failure{FailureKind::WebPage, 0, {}, {}};
    // Hashing costs about as much CPU as the transfer: only when asked.
    if (!m_expectedMd5.isEmpty())
        m_md5.addData(QByteArrayView(data, size));
    m_size += size;
    if (m_buffer.size() + size > gatherBytes) {
        if (auto failure = writeOut())
            return failure;
    }
    m_buffer.append(data, size);
    return checkNotWebPage(false);
}

std::optional<Failure> FileSink::commit(qint64 announcedLength)
{
    if (m_size == 0)
        return Failure{FailureKind::EmptyBody, 0, {}, {}};
    if (auto failure = checkNotWebPage(true))
        return failure;
    if (announcedLength >= 0 && announcedLength != m_size) {
        return Failure{FailureKind::Incomplete, 0,
                       QStringLiteral("%1 of %2 bytes").arg(m_size).arg(announcedLength), {}};
    }
    if (!m_expectedMd5.isEmpty() && m_md5.result().toHex() != m_expectedMd5)
        return Failure{FailureKind::ChecksumMismatch, 0, {}, {}};
    if (auto failure = writeOut())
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

std::optional<Failure> FileSink::writeOut()
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    // Whatever the first bytes are, they are judged before any is kept.
    if (auto failure = checkNotWebPage(true))
        return failure;
    if (!m_file.isOpen()) {
        if (auto failure = open())
            return failure;
    }
    if (m_file.write(m_buffer) != m_buffer.size())
        return writeFailure(m_file.errorString());
    m_buffer.resize(0); // keeps its capacity for the next round
    return std::nullopt;
}

std::optional<Failure> FileSink::open()
{
    if (auto failure = m_folder.prepare())
        return failure;
    for (int tries = 0; tries < 16; ++tries) {
        const quint32 tag = QRandomGenerator::global()->generate();
        m_file.setFileName(m_finalPath + QStringLiteral(".%1.part").arg(tag, 8, 16, QLatin1Char('0')));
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
