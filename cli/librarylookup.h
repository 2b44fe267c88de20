#pragma once

#include "clioptions.h"

#include <cstdio>

namespace kestrelpix {

// Answers --find (one path a line on out) and --stats from the library;
// returns the exit code: 0, or 1 when the library cannot be used.
int runLookup(const CliOptions &options, std::FILE *out, std::FILE *err);

} // namespace kestrelpix
