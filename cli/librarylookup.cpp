/*
 * Answers a question about the library on the command line without running a search. runLookup()
 * opens the library, stops with exit code 1 if it reports a problem, and otherwise prints either
 * the paths matching findWords or the totals per board and per search. Results go to out and the
 * problem to err, so the paths can be piped on.
 */
#include "librarylookup.h"

#include "library/library.h"
#include "search/batchreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

namespace kestrelpix {

namespace {

// Gives the free functions below a tr() whose translations are filed under LibraryLookup.
struct LookupText {
    Q_DECLARE_TR_FUNCTIONS(LibraryLookup)
};

void print(std::FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

QString timeText(const QDateTime &time)
{
    // An invalid time means that it has not happened yet.
    return time.isValid() ? time.toLocalTime().toString(Qt::ISODate) : LookupText::tr("never");
}

QString totalsLine(const Library::Totals &totals)
{
    return LookupText::tr("%1 posts, %2 files, %3 deleted, %4 MB, last updated %5, last saved %6")
        .arg(totals.posts)
        .arg(totals.files)
        .arg(totals.deleted)
        .arg(megabytes(totals.bytes), timeText(totals.lastUpdated), timeText(totals.lastSaved));
}

} // namespace

int runLookup(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    const Library library(Library::choosePath(options.library.path));
    if (const auto problem = library.problem()) {
        print(err, describeFailure(*problem));
        return 1;
    }
    if (options.lookup == CliOptions::Lookup::Find) {
        // Finding nothing prints nothing and still returns 0.
        for (const QString &path : library.find(options.findWords))
            print(out, QDir::toNativeSeparators(path));
        return 0;
    }
    // Any lookup other than Find ends up here, so the caller has to rule out None.
    const Library::Stats stats = library.stats();
    print(out, LookupText::tr("Library %1").arg(QDir::toNativeSeparators(library.path())));
    if (stats.boards.empty())
        print(out, LookupText::tr("Nothing saved yet."));
    for (const Library::Totals &board : stats.boards)
        print(out, LookupText::tr("Board %1: %2").arg(board.board, totalsLine(board)));
    for (const Library::Totals &search : stats.searches)
        print(out, LookupText::tr("Search \"%1\" (%2): %3").arg(search.search, search.board, totalsLine(search)));
    return 0;
}

} // namespace kestrelpix
