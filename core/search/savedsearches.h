#pragma once

#include <QList>
#include <QString>

#include "library/sidecars.h"

#include <QStringList>

#include <vector>

#include "board/board.h"
#include "engine/existingfiles.h"
#include "search/updateschedule.h"

namespace kestrelpix {

// A search the user keeps up to date: the same board, tags and folder on
// another day, fetching what is new.
struct SavedSearch {
    QString board; // the board's name, lower-case (any case is read)
    QString tags;     // as typed
    QString basePath; // the base folder; the batch folder is made in it from the tags
    int pages = 1;    // listing pages, 1 or more
    QString limit;    // posts per page (digits) on a board that takes one; empty: none
    ExistingFiles existing;   // what its batches do about the files already in the folder
    Sidecars sidecars;        // files describing each post, written beside its file
    // Its own rules, one a line as in a blacklist: its posts matching one
    // are left out, beside what the blacklists leave out.
    QString rules;
    CheckRecord lastRun;      // what its runs found; kept when the search is saved again

    QString encodedTags() const;
    // The batch folder, as a batch of this search makes it: absolute (a
    // relative base folder is taken from the working folder), ending in a
    // separator.
    QString folder() const;
    // The same board, the same tags and the same base folder: saving one
    // replaces the other.
    bool isSameSearch(const SavedSearch &other) const;
    bool operator==(const SavedSearch &other) const = default;
};

// The saved searches, kept in the [searches] group of the settings file.
// Saving rewrites that group only: every other group and value of the file
// stays as it was (comments are not kept).
class SavedSearches
{
public:
    explicit SavedSearches(const QString &filePath);

    const QString &filePath() const { return m_filePath; }
    const QList<SavedSearch> &searches() const { return m_searches; }

    // Reads the searches from the file; a missing file holds none. Entries
    // that cannot be used (a board not among `boards`, say) are left out
    // and named in the returned text (empty when every entry was usable).
    QString load(const std::vector<Board> &boards);
    // The same with the built-in boards alone.
    QString load();
    // Writes the searches into the file, making it and its folder when
    // missing. Returns why it could not, or an empty text.
    QString save() const;

    // Appends the search, or replaces the saved one it is the same search as.
    void add(const SavedSearch &search);
    // Removes the saved search that is the same search; false when none was.
    bool remove(const SavedSearch &search);
    // Removes the search at this index; false when there is none.
    bool removeAt(qsizetype index);
    // Keeps what a run of the same search found; false when none is saved.
    bool recordRun(const SavedSearch &search, const QDateTime &at, int newFiles, int failed, bool ranWell);

private:
    QString m_filePath;
    QList<SavedSearch> m_searches;
};

} // namespace kestrelpix
