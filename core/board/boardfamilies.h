#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

#include "board/board.h"
#include "board/boardfamily.h"

namespace kestrelpix {

// Every family the program speaks, in the order they are offered.
const std::vector<const BoardFamily *> &boardFamilies();

// The family with that key (any case), or null.
const BoardFamily *boardFamily(QStringView key);

// Their keys, for messages that list them ("gelbooru, danbooru").
QStringList boardFamilyKeys();

// The boards every installation has, first in every list, in this order,
// with their defaults (no account).
std::vector<Board> builtInBoards();

// Known boards a user may add by name: the built-in ones and well-known
// boards of each family, with their addresses and defaults.
std::vector<Board> knownBoards();

} // namespace kestrelpix
