#pragma once

#include "board/boardfamilies.h"

#include <QString>

#include <algorithm>

namespace kestrelpix::testing {

// The built-in board of that family ("gelbooru", "danbooru") at `host`
// (its own default when empty), with the account given.
inline Board builtInBoard(const QString &family, const QString &host = {}, const BoardAccount &account = {})
{
    const std::vector<Board> boards = builtInBoards();
    const auto found = std::find_if(boards.cbegin(), boards.cend(),
                                    [&](const Board &board) { return board.family == family; });
    Board board = found == boards.cend() ? boards.front() : *found;
    if (!host.isEmpty())
        board.host = host;
    board.account = account;
    return board;
}

} // namespace kestrelpix::testing

namespace kestrelpix::testing {

// The built-in boards by number, for test rows.
enum BuiltIn : int { Gelbooru = 0, Danbooru = 1 };
using Service = BuiltIn;

inline Board builtInBoard(BuiltIn which, const QString &host = {}, const BoardAccount &account = {})
{
    return builtInBoard(which == Danbooru ? QStringLiteral("danbooru") : QStringLiteral("gelbooru"), host, account);
}

} // namespace kestrelpix::testing

namespace kestrelpix::settingKey {

// The built-in boards' values as the settings and the accounts store key them.
inline const QString gelbooruHost = QStringLiteral("gelbooru/host");
inline const QString gelbooruUserId = QStringLiteral("gelbooru/user_id");
inline const QString gelbooruApiKey = QStringLiteral("gelbooru/api_key");
inline const QString danbooruHost = QStringLiteral("danbooru/host");
inline const QString danbooruLogin = QStringLiteral("danbooru/login");
inline const QString danbooruApiKey = QStringLiteral("danbooru/api_key");

} // namespace kestrelpix::settingKey
