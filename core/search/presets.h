#pragma once

#include <QString>

#include "board/board.h"

namespace kestrelpix {

// What the Pages and Num fields are filled with when a board is chosen.
struct BoardPreset {
    QString pages;
    QString limit;
};

// What Num holds when it asks for the board's own page size; like an empty
// field, it sends none.
inline QString numGreeting()
{
    return QStringLiteral("\u30FE(\u2267\u25BD\u2266*)o");
}

inline BoardPreset boardPreset(const Board &board)
{
    const FamilyLimits limits = board.adapter().limits();
    const QString pages = QString::number(board.pages);
    if (board.postsPerPage > 0)
        return {pages, QString::number(board.postsPerPage)};
    // A board whose default page is already its largest, or that takes no
    // page size at all, keeps the greeting: there is nothing to choose.
    if (limits.sendsPageSize && limits.defaultPostsPerPage < limits.maxPostsPerPage)
        return {pages, QString::number(limits.defaultPostsPerPage)};
    return {pages, numGreeting()};
}

} // namespace kestrelpix
