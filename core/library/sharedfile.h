#pragma once

#include <QString>

#include "board/post.h"

namespace kestrelpix {

// How a file saved before for the same post came to a new folder.
enum class SharedFilePlacement {
    Placed,      // linked (or copied) under the new name
    Mismatch,    // the file there no longer matches its checksum: not used
    Failed,      // it could not be read, or the new file not made
};

// Makes `target` the same file as `source` when source still has
// `checksum` (of any kind the boards give): a hard link, or a copy when `links` is off or the two are on
// different file systems. The new name appears whole or not at all (a
// temporary name, then a rename). Reads the whole source: run it off the
// event loop.
SharedFilePlacement placeSharedFile(const QString &source, const Checksum &checksum, const QString &target,
                                    bool links);

} // namespace kestrelpix
