#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <vector>

#include "board/board.h"

namespace kestrelpix {

// --list-searches and --forget-search: the saved searches looked at and
// kept, without running any.
class SavedSearchCommands
{
    Q_DECLARE_TR_FUNCTIONS(SavedSearchCommands)

public:
    // Both return the exit code.
    static int list(const QString &settingsFile, const std::vector<Board> &boards, std::FILE *out, std::FILE *err);
    static int forget(const QString &settingsFile, const std::vector<Board> &boards, int number, std::FILE *out,
                      std::FILE *err);
};

} // namespace kestrelpix
