#pragma once

#include <QCoreApplication>
#include <QString>

#include "board/board.h"

namespace kestrelpix {

// The Pages test: ASCII digits for a value from 1 to 2147483647; leading
// zeros are read as decimal.
bool isValidPageCount(const QString &text, int *pageCount = nullptr);

// The Num test, made for boards that take a page size: ASCII digits, not all
// of them zeros.
bool isValidPageLimit(const QString &text);

// The posts per page a valid Num asks for (at most the largest int); 0 for
// an empty or invalid one.
int pageLimitValue(const QString &text);

// An absolute, cleaned folder for what the user typed as the base path: an
// empty path is the working directory, a relative one is taken from there.
QString resolveBasePath(const QString &basePath);

// A press of SEND IT, or a command line, read into what a batch needs.
struct Submission {
    enum Problem { NoProblem, InvalidPageCount, InvalidPageLimit };

    Problem problem = NoProblem;
    QString problemText; // "Attempted invalid pagecount: 0"; empty when accepted
    int pageCount = 0;
    QString encodedTags;
    QString limit;  // posts per page; empty for a board that takes none
    QString folder; // absolute batch folder, ending in a separator

    bool ok() const { return problem == NoProblem; }
};

class SubmissionReader
{
    Q_DECLARE_TR_FUNCTIONS(SubmissionReader)

public:
    // Pages is checked first; Num only for a board that takes a page size.
    // Nothing is created on disk.
    static Submission read(const Board &board, const QString &tags, const QString &pages,
                           const QString &limit, const QString &basePath);
};

} // namespace kestrelpix
