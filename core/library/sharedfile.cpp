/*
 * Gives an already saved file a second name in another folder, once its contents are shown to
 * match the expected checksum. The whole source is hashed first, then linked or copied to a
 * temporary name beside the target and renamed into place. Nothing is written before the check has
 * passed.
 */
#include "library/sharedfile.h"

#include "engine/checksumhash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <optional>
#include <system_error>

namespace kestrelpix {

namespace {

bool matches(const QString &path, const Checksum &checksum)
{
    // A kind without an algorithm or an empty hash counts as no match, so a file that cannot be
    // checked is not placed.
    const auto algorithm = hashAlgorithm(checksum.kind);
    QFile file(path);
    if (!algorithm || checksum.hex.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(*algorithm);
    return hash.addData(&file) && hash.result().toHex() == checksum.hex.toLower();
}

} // namespace

SharedFilePlacement placeSharedFile(const QString &source, const Checksum &checksum, const QString &target,
                                    bool links)
{
    const QFileInfo info(source);
    if (!info.isFile() || info.isSymLink())
        return SharedFilePlacement::Failed;
    if (!matches(source, checksum))
        return SharedFilePlacement::Mismatch;

    // Not a name the folder scan takes for a post's file, should it stay.
    const QString temporary = target + QStringLiteral(".%1.link").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                      QLatin1Char('0'));
    const std::filesystem::path from = source.toStdU16String();
    const std::filesystem::path to = temporary.toStdU16String();
    std::error_code error;
    bool made = false;
    if (links) {
        std::filesystem::create_hard_link(from, to, error);
        made = !error;
    }
    // A failed link, as between two file systems, falls through to the copy, so links only states
    // a preference.
    if (!made) {
        error.clear();
        std::filesystem::copy_file(from, to, error);
        made = !error;
    }
    if (!made)
        return SharedFilePlacement::Failed;
    // The temporary name lies in the target's own folder, which keeps the rename within one file
    // system; across two it would fail.
    std::filesystem::rename(to, target.toStdU16String(), error);
    if (error) {
        std::filesystem::remove(to, error);
        return SharedFilePlacement::Failed;
    }
    return SharedFilePlacement::Placed;
}

} // namespace kestrelpix
