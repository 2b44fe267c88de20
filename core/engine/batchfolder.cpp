#include "engine/batchfolder.h"

#include "engine/filesink.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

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
    return Failure::at(FailureKind::FolderNotMade, folder, reason);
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
    // Walk up to the nearest part that exists; everything below it will be
    // made. A link to nothing (a drive not plugged in) is not missing: it
    // stands where a folder would have to be made.
    QString existing = QDir::cleanPath(m_path);
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.isSymLink())
            return Failure{FailureKind::BrokenLink, 0, info.symLinkTarget(), existing};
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
    if (!missing.isEmpty())
        return tryFolderIn(existing);
    return std::nullopt;
}

std::optional<Failure> BatchFolder::tryFolderIn(const QString &existing) const
{
    // Permissions do not tell everything: some file systems (/proc, a full
    // or read-only one) refuse new folders whatever the permissions say, and
    // root passes every permission check. Only making one tells; a uniquely
    // named one, removed at once, so that nothing of the batch is made yet.
    const QString probeName =
        QStringLiteral(".kestrelpix-probe-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    const std::filesystem::path probe = std::filesystem::path(existing.toStdU16String()) / probeName.toStdU16String();
    std::error_code code;
    if (std::filesystem::create_directory(probe, code)) {
        std::filesystem::remove(probe, code);
        return std::nullopt;
    }
    // The folder that refuses is there, so "no such file" means the file
    // system has no room for folders of ours at all.
    if (code == std::errc::no_such_file_or_directory)
        return Failure{FailureKind::FolderRefused, 0, existing, m_path};
    return folderFailure(m_path, QString::fromLocal8Bit(code.message()));
}

std::optional<Failure> BatchFolder::prepare()
{
    if (m_prepared)
        return m_failure;
    m_prepared = true;
    std::error_code code;
    std::filesystem::create_directories(std::filesystem::path(m_path.toStdU16String()), code);
    // The system's reason for a failure here ("File exists" for a link to
    // nothing) says less than the check's, when the check sees it.
    if (code)
        m_failure = checkCanBeMade().value_or(folderFailure(m_path, QString::fromLocal8Bit(code.message())));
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
