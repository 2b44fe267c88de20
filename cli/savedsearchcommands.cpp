/*
 * Prints the saved searches of a settings file as a numbered list, or removes one by its number.
 * Both commands load the file again, so a number holds only while the stored order stays the same.
 * Results go to out and problems to err.
 */
#include "savedsearchcommands.h"

#include "search/savedsearches.h"
#include "search/savedsearchtext.h"

#include <QDir>

namespace kestrelpix {

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int SavedSearchCommands::list(const QString &settingsFile, const std::vector<Board> &boards, std::FILE *out,
                              std::FILE *err)
{
    SavedSearches saved(settingsFile);
    const QString problem = saved.load(boards);
    // A load problem does not end the listing: the searches that were read are still printed, and
    // only the exit code turns to 1.
    if (!problem.isEmpty())
        print(err, problem);
    if (saved.searches().isEmpty())
        print(err, tr("No saved searches in %1 (--save-search keeps one).").arg(QDir::toNativeSeparators(settingsFile)));
    for (qsizetype i = 0; i < saved.searches().size(); ++i)
        print(out, tr("%1. %2").arg(i + 1).arg(SavedSearchText::line(saved.searches().at(i), boards)));
    return problem.isEmpty() ? 0 : 1;
}

// Returns 2 when the removal is turned down before any change, 1 when saving fails and 0 when the
// search is gone.
int SavedSearchCommands::forget(const QString &settingsFile, const std::vector<Board> &boards, int number,
                                std::FILE *out, std::FILE *err)
{
    SavedSearches saved(settingsFile);
    // Writing back what could not be read would lose it.
    const QString problem = saved.load(boards);
    if (!problem.isEmpty()) {
        print(err, tr("Nothing was removed, as the saved searches could not all be read: %1").arg(problem));
        return 2;
    }
    if (number < 1 || number > saved.searches().size()) {
        print(err, tr("There is no saved search %1: %2 saved (--list-searches lists them)")
                       .arg(number)
                       .arg(saved.searches().size()));
        return 2;
    }
    // Copied before the removal because the closing message still needs it. Numbers start at 1, so
    // number 3 is index 2.
    const SavedSearch gone = saved.searches().at(number - 1);
    saved.removeAt(number - 1);
    const QString error = saved.save();
    if (!error.isEmpty()) {
        print(err, tr("Nothing was removed: %1").arg(error));
        return 1;
    }
    print(out, tr("Forgot %1 \u201C%2\u201D; its files in %3 are left as they are.")
                   .arg(SavedSearchText::board(gone, boards), gone.tags, QDir::toNativeSeparators(gone.folder())));
    return 0;
}

} // namespace kestrelpix
