/*
 * Holds the one list of family adapters and the table of boards the program knows, and answers the
 * parts of Board that need them. boardFamilies() makes the adapters on its first call and keeps
 * them until the program ends. Lookups by key search that list, and Board::adapter() goes through
 * them to turn a board's family key into its adapter. builtInBoards() and knownBoards() make new
 * Board values from the table on each call, so a caller may change its own copies.
 */
#include "board/boardfamilies.h"

#include "board/danboorufamily.h"
#include "board/e621family.h"
#include "board/gelboorufamily.h"
#include "board/moeboorufamily.h"
#include "board/philomenafamily.h"
#include "board/szuruboorufamily.h"

#include <algorithm>
#include <memory>

namespace kestrelpix {

namespace {

// A new family is its adapter's file and one line here.
std::vector<std::unique_ptr<const BoardFamily>> makeFamilies()
{
    // Filled one at a time because an initializer list would copy its elements, and a unique_ptr
    // cannot be copied. The first entry is also what Board::adapter() falls back to, so reordering
    // changes that too.
    std::vector<std::unique_ptr<const BoardFamily>> families;
    families.push_back(std::make_unique<GelbooruFamily>());
    families.push_back(std::make_unique<DanbooruFamily>());
    families.push_back(std::make_unique<E621Family>());
    families.push_back(std::make_unique<MoebooruFamily>());
    families.push_back(std::make_unique<PhilomenaFamily>());
    families.push_back(std::make_unique<SzurubooruFamily>());
    return families;
}

struct KnownBoard {
    const char *name;
    const char *family;
    const char *group; // its settings group; the built-in boards' are also the names of their variables
    const char *host;
    const char *folderName;
    int pages;
    int postsPerPage;
    bool builtIn;
};

// The built-in boards come first, in the order every board list shows them.
const KnownBoard kKnownBoards[] = {
    {"Gelbooru", "gelbooru", "gelbooru", "gelbooru.com", "gelboorucpp", 5, 0, true},
    {"Danbooru", "danbooru", "danbooru", "danbooru.donmai.us", "danboorucpp", 10, 20, true},
    // Well-known boards a user adds by name; szurubooru boards are all
    // self-hosted, so it has none.
    {"e621", "e621", "board.e621", "e621.net", "e621", 5, 0, false},
    {"e926", "e621", "board.e926", "e926.net", "e926", 5, 0, false},
    {"yande.re", "moebooru", "board.yande-re", "yande.re", "yande.re", 5, 0, false},
    {"konachan", "moebooru", "board.konachan", "konachan.com", "konachan", 5, 0, false},
    {"derpibooru", "philomena", "board.derpibooru", "derpibooru.org", "derpibooru", 5, 0, false},
    {"rule34.xxx", "gelbooru", "board.rule34-xxx", "rule34.xxx", "rule34.xxx", 5, 0, false},
    {"safebooru.org", "gelbooru", "board.safebooru-org", "safebooru.org", "safebooru.org", 5, 0, false},
};

// Fields without a column in the table keep Board's defaults: no account, and lastNumberedPage 0
// and tagLimit -1, which leave both limits to the family.
Board boardOf(const KnownBoard &known)
{
    Board board;
    board.name = QString::fromLatin1(known.name);
    board.family = QString::fromLatin1(known.family);
    board.group = QString::fromLatin1(known.group);
    board.host = QString::fromLatin1(known.host);
    board.folderName = QString::fromLatin1(known.folderName);
    board.pages = known.pages;
    board.postsPerPage = known.postsPerPage;
    board.builtIn = known.builtIn;
    return board;
}

} // namespace

const std::vector<const BoardFamily *> &boardFamilies()
{
    static const std::vector<std::unique_ptr<const BoardFamily>> owned = makeFamilies();
    // Must come after `owned`, which it is filled from. Both are static, so a pointer handed out
    // stays valid until the program ends.
    static const std::vector<const BoardFamily *> families = [] {
        std::vector<const BoardFamily *> list;
        for (const auto &family : owned)
            list.push_back(family.get());
        return list;
    }();
    return families;
}

const BoardFamily *boardFamily(QStringView key)
{
    const auto &families = boardFamilies();
    const auto found = std::find_if(families.cbegin(), families.cend(), [&](const BoardFamily *family) {
        return key.compare(family->key(), Qt::CaseInsensitive) == 0;
    });
    return found == families.cend() ? nullptr : *found;
}

QStringList boardFamilyKeys()
{
    QStringList keys;
    for (const BoardFamily *family : boardFamilies())
        keys << family->key();
    return keys;
}

std::vector<Board> builtInBoards()
{
    std::vector<Board> boards;
    for (const KnownBoard &known : kKnownBoards) {
        if (known.builtIn)
            boards.push_back(boardOf(known));
    }
    return boards;
}

std::vector<Board> knownBoards()
{
    std::vector<Board> boards;
    for (const KnownBoard &known : kKnownBoards)
        boards.push_back(boardOf(known));
    return boards;
}

const BoardFamily &Board::adapter() const
{
    const BoardFamily *found = boardFamily(family);
    // A key that matches no family gives the first one, so the reference is valid even for a Board
    // whose family was not set. Nothing is cached in the board: a changed `family` counts from the
    // next call.
    return found ? *found : *boardFamilies().front();
}

int Board::lastPage() const
{
    // 0 means unset: a board with 50 answers 50, one with 0 answers its family's limit.
    return lastNumberedPage > 0 ? lastNumberedPage : adapter().limits().lastNumberedPage;
}

} // namespace kestrelpix
