#pragma once

#include <QString>

#include "board/board.h"

namespace kestrelpix {

// What the Pages and Num fields are filled with when a board is chosen.
struct BoardPreset {
    QString pages;
    QString limit;
};

inline BoardPreset boardPreset(const Board &board)
{
    const FamilyLimits limits = board.adapter().limits();
    const QString pages = QString::number(board.pages);
    if (limits.sendsPageSize)
        return {pages, QString::number(board.postsPerPage > 0 ? board.postsPerPage : limits.defaultPostsPerPage)};
    // A board that takes no page size from us: the field keeps its greeting.
    return {pages, QStringLiteral("\u30FE(\u2267\u25BD\u2266*)o")};
}

} // namespace kestrelpix
