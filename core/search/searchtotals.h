#pragma once

#include <QtGlobal>

#include "engine/batchprogress.h"

namespace kestrelpix {

// What searches run one after another add up to.
struct SearchTotals {
    int searches = 0;   // in the run, counted from its start
    int searchesOk = 0; // ended with nothing failed and not stopped
    int known = 0;
    int saved = 0;
    int failed = 0;
    int alreadyThere = 0;
    int repaired = 0;
    int filtered = 0;
    int linked = 0;
    int deletedHere = 0;
    qint64 bytes = 0;
    bool stopped = false; // the run ended before its last search

    void add(const BatchSummary &summary)
    {
        searchesOk += summary.ok() ? 1 : 0;
        known += summary.known;
        saved += summary.saved;
        failed += summary.failed;
        alreadyThere += summary.alreadyThere;
        repaired += summary.repaired;
        filtered += summary.filtered;
        linked += summary.linked;
        deletedHere += summary.deletedHere;
        bytes += summary.bytes;
        stopped = stopped || summary.aborted;
    }
};

} // namespace kestrelpix
