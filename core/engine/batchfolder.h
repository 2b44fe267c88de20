#pragma once

#include <QString>

#include <optional>

#include "engine/failure.h"

namespace kestrelpix {

// The folder a batch saves into. It is only made when the first file is
// about to be written, so that a search that fails or finds nothing leaves
// no empty folder behind.
class BatchFolder
{
public:
    explicit BatchFolder(QString path); // ends in a separator
    const QString &path() const { return m_path; }

    // Whether the folder exists or could be made, without making anything:
    // lets a batch refuse at once instead of after its first listing.
    std::optional<Failure> checkCanBeMade() const;

    // The failure prepare() met, if any.
    const std::optional<Failure> &failure() const { return m_failure; }

    // Makes the folder on the first call; later calls give the first call's
    // outcome.
    std::optional<Failure> prepare();

    // Removes the temporary files of ours whose writer is gone (a run that
    // was killed or crashed), however recent; one a live run still writes
    // (in this process or another) holds a lock and is left alone.
    void removeAbandonedTemporaries() const;

private:
    std::optional<Failure> tryFolderIn(const QString &existing) const;

    QString m_path;
    bool m_prepared = false;
    std::optional<Failure> m_failure;
};

} // namespace kestrelpix
