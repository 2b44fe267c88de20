#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include "engine/failure.h"

namespace kestrelpix {

// Where a running batch stands.
struct BatchProgress {
    int batchId = 0;
    int pagesDone = 0;
    int pageCount = 0;
    int known = 0;   // posts seen in the listing pages so far
    int saved = 0;
    int failed = 0;  // posts that failed or were skipped
    qint64 bytes = 0;
};

// How a batch ended.
struct BatchSummary {
    int batchId = 0;
    QString folder;
    int pagesDone = 0;   // listing pages read (empty ones included)
    int pagesFailed = 0; // listing pages that could not be read
    int known = 0;
    int saved = 0;
    int failed = 0;
    qint64 bytes = 0;
    bool aborted = false;
    // Why the batch could not run, or stopped: its settings, or a folder
    // that could not be made.
    std::optional<Failure> failure;
    bool ok() const { return !failure && !aborted && pagesFailed == 0 && failed == 0; }
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::BatchProgress)
Q_DECLARE_METATYPE(kestrelpix::BatchSummary)
