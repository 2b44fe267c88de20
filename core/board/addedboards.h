#pragma once

#include <QString>

#include "board/board.h"

namespace kestrelpix {

// Writes a board the user added into its group of the settings file
// (Board::group, "board.<name>"): name, family, address and user. Every
// other group, and the group's other values (folder, pages, CA file, ...),
// stay as they are; an API key is never written there. previousGroup is
// the group the board had before an edit that renamed it, or empty.
// Returns why it could not be written; empty when it was.
QString saveAddedBoard(const QString &settingsFile, const Board &board, const QString &previousGroup = {});

// Takes a board the user added out of the settings file.
QString removeAddedBoard(const QString &settingsFile, const QString &group);

} // namespace kestrelpix
