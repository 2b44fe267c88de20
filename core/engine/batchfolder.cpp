#include "engine/batchfolder.h"

#include "engine/filesink.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrelpix {

namespace {

// The longest name one folder entry may have on the file systems we meet.
constexpr qsizetype maxNameBytes = 255;

Failure folderFailure(const QString &folder, const QString &reason)
{
    return Failure{FailureKind::NotWritable, 0, reason, folder};
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

BatchFolder::BatchFolder(QString path)
    : m_path(std::move(path))
{
}

std::optional<Failure> BatchFolder::checkCanBeMade() const
{
    // Walk up to the nearest part that exists; everything below it will be made.
    QString existing = QDir::cleanPath(m_path);
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        missing.prepend(info.fileName());
        const QString parent = info.path();
        if (parent == existing)
            break;
        existing = parent;
    }
    for (const QString &name : std::as_const(missing)) {
        if (name.toUtf8().size() > maxNameBytes)
            return folderFailure(m_path, systemReason(ENAMETOOLONG));
    }
    const QFileInfo base(existing);
    if (!base.isDir())
        return folderFailure(m_path, systemReason(ENOTDIR));
    if (!base.isWritable())
        return folderFailure(m_path, systemReason(EACCES));
    return std::nullopt;
}

std::optional<Failure> BatchFolder::prepare()
{
    if (m_prepared)
        return m_failure;
    m_prepared = true;
    std::error_code code;
    std::filesystem::create_directories(std::filesystem::path(m_path.toStdU16String()), code);
    if (code)
        m_failure = folderFailure(m_path, QString::fromLocal8Bit(code.message()));
    return m_failure;
}

void BatchFolder::removeAbandonedTemporaries() const
{
    QDir dir(m_path);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (FileSink::isTemporaryName(entry.fileName()))
            FileSink::removeIfAbandoned(entry.filePath());
    }
}

} // namespace kestrelpix
