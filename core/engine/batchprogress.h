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
    int alreadyThere = 0; // posts with a file in the folder, not fetched
    int repaired = 0;     // files there that did not match their checksum, fetched again
    int filtered = 0;     // posts the batch's screen left out, not fetched
    int linked = 0;       // saved elsewhere before: linked or copied here, not fetched
    int deletedHere = 0;  // saved here before and deleted since: not fetched again
    qint64 bytes = 0;
};

// How a batch ended.
struct BatchSummary {
    int batchId = 0;
    QString folder;
    int pagesDone = 0;   // listing pages read (empty ones included)
    int pagesFailed = 0; // listing pages that could not be read
    int known = 0;
    int saved = 0;        // posts fetched and saved under a new name
    int failed = 0;
    int alreadyThere = 0; // not fetched: their file was in the folder (and matched, when verified)
    int repaired = 0;     // their file was there but wrong, and was replaced
    int filtered = 0;     // left out by the batch's screen (a blacklist, words the board was not asked for)
    int linked = 0;       // saved elsewhere before: linked or copied here, not fetched
    int deletedHere = 0;  // saved here before and deleted since: not fetched again
    qint64 bytes = 0;
    // The library could not be used: the batch ran without it.
    std::optional<Failure> libraryProblem;
    bool aborted = false;
    // Why the batch could not run, or stopped: its settings, or a folder
    // that could not be made.
    std::optional<Failure> failure;
    bool ok() const { return !failure && !aborted && pagesFailed == 0 && failed == 0; }
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::BatchProgress)
Q_DECLARE_METATYPE(kestrelpix::BatchSummary)
