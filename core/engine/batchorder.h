#pragma once

#include <QString>

#include "board/board.h"
#include "engine/postscreen.h"
#include "library/sidecars.h"

#include <memory>

namespace kestrelpix {

// Everything a batch needs, fixed when it starts.
struct BatchOrder {
    Board board;         // the board to search, its account with it
    QString encodedTags; // output of encodeTags
    int pageCount = 1;
    int postsPerPage = 0; // asked of a board that takes a page size; 0: its default
    QString folder;      // output of buildFolderPath; ends in a separator
    // A post whose id already has a finished file in the folder is not
    // fetched again; it counts as already there.
    bool skipExisting = true;
    // Paging ends at the first listing page that reaches the posts already
    // there (boards list the newest first), so an update reads only the
    // pages with something new. Needs skipExisting.
    bool newOnly = false;
    // The files already there for listed posts are hashed against the
    // board's checksum, and fetched again (in place) when they differ.
    // Needs skipExisting.
    bool verify = false;
    // Posts it names a reason for are counted as filtered and not fetched;
    // none: every post is fetched.
    std::shared_ptr<const PostScreen> screen;
    // With a library: a post it recorded as saved into this folder whose
    // file is gone (the user deleted it) is fetched again only when asked.
    // Needs skipExisting, which tells what is there.
    bool refetchDeleted = false;
    // Files describing each post, written beside its file.
    Sidecars sidecars;
    // How the library names the search that saved a file ("board: tags").
    QString searchName;
};

} // namespace kestrelpix
