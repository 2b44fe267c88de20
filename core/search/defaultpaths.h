#pragma once

#include <QString>

#include "board/board.h"

namespace kestrelpix {

// The base folder a board's batches go to unless the user types another.
// On Windows the embedded text; elsewhere a folder under the user's Pictures.
// Always ends in a separator.
QString defaultBasePath(const Board &board);

} // namespace kestrelpix
