/*
 * Turns the command line, laid over the loaded settings, into one CliOptions that tells the caller
 * what to run. The parser first answers requests that run no search (help, version, listing,
 * forgetting, library lookups), then refuses combinations that contradict each other, and last
 * builds either the saved searches to update or a single new search. The helpers above it read
 * numbers, blacklists and rules, and make up the list of boards. Failures come back as text in the
 * error field, and parsing stops at the first one. Order matters: the boards must be in place
 * before blacklists and saved searches are read, because both are worked out against that list.
 */
#include "clioptions.h"

#include "board/listingurl.h"
#include "search/blacklists.h"

#include <QDir>
#include <QFile>

#include "clioptiontable.h"

#include "board/asciidigits.h"
#include "board/boardfamilies.h"
#include "search/defaultpaths.h"
#include "search/presets.h"
#include "search/searchcontroller.h"
#include "search/submission.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>

namespace kestrelpix {

namespace {

// A whole number from min to max, or nothing.
std::optional<int> boundedNumber(const QString &text, int min, int max)
{
    // toInt alone would also accept a sign or surrounding spaces, such as "+5", so the digits are
    // checked first.
    if (!isAsciiDigits(text))
        return std::nullopt;
    // A run of digits too long for an int, such as 99999999999, leaves ok false and is refused
    // like any value out of range.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// One row of the table in readDownloadNumbers: an option, its inclusive range and the
// DownloadSettings member it fills. The option is held by reference, so it must outlive the row.
struct Bounded {
    const QCommandLineOption &option;
    int min;
    int max;
    int DownloadSettings::*target;
};

// --jobs, --timeout and --retries over the values from the settings; false
// with options->error set when one is out of its range.
// A rule that cannot be read refuses the run: the user meant to leave
// something out, and it would be downloaded.
bool readScreens(const QString &file, const QString &settingsFile, CliOptions *options)
{
    // Stays unset when no file was named, and so also decides below whether the kept blacklists
    // are loaded and asked. An empty path counts as no file.
    std::optional<PostFilter::Parsed> given;
    if (!file.isEmpty()) {
        QFile in(file);
        // A file of up to 1048576 bytes is accepted; a larger one gets the same message as one
        // that cannot be opened. Text mode turns Windows line ends into plain newlines before the
        // rules are split.
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text) || in.size() > (1 << 20)) {
            options->error = CliOptionsParser::tr("The blacklist %1 could not be read").arg(file);
            return false;
        }
        given = PostFilter::parse(QString::fromUtf8(in.readAll()));
        // The problems are labelled with the path before describe() is called, since the parser
        // sees only text and cannot know which file it came from.
        for (RuleProblem &problem : given->problems)
            problem.list = QDir::toNativeSeparators(file);
        if (!given->ok()) {
            options->error = given->describe();
            return false;
        }
    }
    // The lists from the settings file are loaded only when no file was given, so a problem in
    // them cannot stop a run that replaces them with --blacklist.
    Blacklists kept(settingsFile);
    if (!given) {
        const QString problem = kept.load();
        if (!problem.isEmpty()) {
            options->error = problem;
            return false;
        }
    }
    // A given file applies to every board alike, while the kept lists are asked board by board.
    // Rules are checked for all boards in options->boards, so an unreadable rule for a board that
    // is not being searched refuses the run too.
    for (const Board &board : options->boards) {
        const PostFilter::Parsed parsed = given ? *given : kept.filterFor(board.name);
        if (!parsed.ok()) {
            options->error = parsed.describe();
            return false;
        }
        // A board without rules gets no entry in screens, so a lookup that finds nothing means
        // there is nothing to leave out.
        if (parsed.filter.isEmpty())
            continue;
        // Each board gets a BatchFilter of its own, even when the rules came from one shared file.
        // The key is the lower-cased board name, and lookups must lower-case theirs to match.
        auto screen = std::make_shared<BatchFilter>();
        screen->blacklist = parsed.filter;
        options->screens.insert(board.name.toLower(), screen);
    }
    return true;
}

// The --filter rules, one a line, as the search keeps them; a rule that
// cannot be read refuses the run.
bool readSearchRules(const QStringList &given, SavedSearch *search, CliOptions *options)
{
    // Giving --filter twice, with a and then b, makes the two-line text "a\nb", which is parsed in
    // one go so that the problems of all the rules are reported together.
    const QString rules = given.join(u'\n');
    PostFilter::Parsed parsed = PostFilter::parse(rules);
    for (RuleProblem &problem : parsed.problems)
        problem.list = QStringLiteral("--filter");
    if (!parsed.ok()) {
        options->error = parsed.describe();
        return false;
    }
    // Rules are stored with a closing newline, so a and b become "a\nb\n". No rules at all stay an
    // empty string rather than a lone newline.
    search->rules = rules.isEmpty() ? QString() : rules + u'\n';
    return true;
}

// Lays --jobs, --timeout and --retries over options->downloads, which must already hold the values
// from the settings: an option that was not given leaves its member as it is. Returns false with
// options->error set at the first value out of range; values accepted before it stay written.
bool readDownloadNumbers(const QCommandLineParser &parser, const QCommandLineOption &jobs,
                         const QCommandLineOption &timeout, const QCommandLineOption &retries,
                         CliOptions *options)
{
    // The rows refer to the caller's option objects and name the target by member pointer, so one
    // loop serves all three. A further number needs only a row here and a parameter.
    for (const Bounded &bounded :
         {Bounded{jobs, DownloadSettings::jobsBounds.low, DownloadSettings::jobsBounds.high, &DownloadSettings::jobs},
          Bounded{timeout, DownloadSettings::timeoutBounds.low, DownloadSettings::timeoutBounds.high,
                  &DownloadSettings::timeoutSeconds},
          Bounded{retries, DownloadSettings::retriesBounds.low, DownloadSettings::retriesBounds.high,
                  &DownloadSettings::retries}}) {
        if (!parser.isSet(bounded.option))
            continue;
        const std::optional<int> value = boundedNumber(parser.value(bounded.option), bounded.min, bounded.max);
        if (!value) {
            options->error = CliOptionsParser::tr("Invalid --%1: %2 (use %3 to %4)")
                                 .arg(bounded.option.names().constFirst(), parser.value(bounded.option))
                                 .arg(bounded.min)
                                 .arg(bounded.max);
            return false;
        }
        // The member pointer picks the field: the --jobs row writes downloads.jobs, the --timeout
        // row downloads.timeoutSeconds.
        options->downloads.*bounded.target = *value;
    }
    return true;
}

// "a, b or c".
QString choices(QStringList names)
{
    // The list is taken by value because its last name is removed here. One name comes back alone,
    // none gives an empty string, and two give "a or b" without a comma.
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + CliOptionsParser::tr(" or ") + last;
}

// Names are lower-cased for the help text and the error messages only; the boards themselves keep
// their spelling.
QStringList boardNames(const std::vector<Board> &boards)
{
    QStringList names;
    for (const Board &board : boards)
        names << board.name.toLower();
    return names;
}

// The configured boards, then the well-known boards not among them: those
// run by name before they are added, with their defaults and no account.
std::vector<Board> withKnownBoards(std::vector<Board> boards)
{
    // Configured boards come first and win over a known board of the same name, so the user's own
    // settings for it are kept. The search starts afresh on each pass because push_back may move
    // the vector's storage.
    for (const Board &known : knownBoards()) {
        const bool configured = std::any_of(boards.cbegin(), boards.cend(),
                                            [&](const Board &board) { return board.isNamed(known.name); });
        if (!configured)
            boards.push_back(known);
    }
    return boards;
}

// A board of `family` at `address`, for this run only: no account, no
// settings of its own.
std::optional<Board> boardAt(const QString &address, const QString &familyKey, QString *error)
{
    // The family is checked before the address, so when both are wrong the message is about the
    // family. On failure the reason goes to *error; on success *error is left alone.
    const BoardFamily *family = boardFamily(familyKey);
    if (!family) {
        *error = CliOptionsParser::tr("Unknown family: %1 (use %2)").arg(familyKey, choices(boardFamilyKeys()));
        return std::nullopt;
    }
    QString problem;
    const auto base = boardBaseUrl(address, &problem);
    if (!base) {
        *error = CliOptionsParser::tr("Invalid --board-url: %1").arg(problem);
        return std::nullopt;
    }
    // The host name stands in for a board name, and it is the name the blacklists are looked up
    // under. The number of pages is borrowed from the first built-in board, as there is no
    // configured entry to take it from.
    Board board;
    board.name = base->host();
    board.family = family->key();
    board.group = boardGroup(board.name);
    board.host = address;
    board.pages = builtInBoards().front().pages;
    return board;
}

} // namespace

// Checks run from the most general to the most specific, and each failure returns at once with a
// partly filled result. Callers must look at error and exitNow before using anything else in it.
CliOptions CliOptionsParser::parse(const QStringList &arguments, const SettingsResult &settings,
                                   const QString &settingsFile)
{
    CliOptions options;
    CliOptionTable parser;
    parser.setApplicationDescription(
        tr("Downloads every file of the posts that an image board lists for a tag search."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // front() needs at least one board, even when the settings failed to load, because
    // settings.ok() is not asked until after the help has been answered.
    const QString firstBoard = settings.settings.boards.front().name.toLower();
    // The first configured board is the option's default value, so parser.value(board) names a
    // board even when --board was not given. Only isSet tells the two cases apart.
    const QCommandLineOption board({QStringLiteral("board")},
                                   tr("The board to search, by name: %1 (default %2).")
                                       .arg(choices(boardNames(withKnownBoards(settings.settings.boards))), firstBoard),
                                   tr("name"), firstBoard);
    const QCommandLineOption boardUrl({QStringLiteral("board-url")},
                                      tr("Search the board at this address instead, for this run only "
                                         "(with --family)."),
                                      tr("address"));
    const QCommandLineOption family({QStringLiteral("family")},
                                    tr("The family of the board at --board-url: %1.").arg(choices(boardFamilyKeys())),
                                    tr("family"));
    const QCommandLineOption tags({QStringLiteral("tags")}, tr("The tags to search for."), tr("text"));
    const QCommandLineOption pages({QStringLiteral("pages")}, tr("Listing pages to fetch (default: the board's preset)."),
                                   tr("n"));
    const QCommandLineOption limit({QStringLiteral("limit")},
                                   tr("Posts per page, on boards that take a page size (default: the board's)."),
                                   tr("n"));
    const QCommandLineOption out({QStringLiteral("out")}, tr("Base folder (default: the board's default folder)."),
                                 tr("path"));
    const QCommandLineOption jobs({QStringLiteral("jobs")}, tr("Files downloaded at once, 1 to 32."), tr("n"));
    const QCommandLineOption timeout({QStringLiteral("timeout")},
                                     tr("Seconds without data before a transfer is abandoned."), tr("seconds"));
    const QCommandLineOption retries({QStringLiteral("retries")}, tr("Further tries after a failed transfer, 0 to 10."),
                                     tr("n"));
    const QCommandLineOption quiet({QStringLiteral("quiet")}, tr("Print only the number of failed posts and the summary."));
    const QCommandLineOption noSkip({QStringLiteral("no-skip")},
                                    tr("Fetch every post again, even those with a file in the folder."));
    const QCommandLineOption newOnly({QStringLiteral("new-only")},
                                     tr("Stop at the first listing page that reaches the posts already in the folder."));
    const QCommandLineOption verify({QStringLiteral("verify")},
                                    tr("Check the files in the folder against the board's checksums and "
                                       "fetch again those that differ."));
    const QCommandLineOption saveSearch({QStringLiteral("save-search")},
                                        tr("Keep this search in the settings file, then run it."));
    const QCommandLineOption updateAll({QStringLiteral("update-all")},
                                       tr("Run every saved search, one after another, fetching what is new."));
    const QCommandLineOption updateOne({QStringLiteral("update")},
                                       tr("Run saved search n (as --list-searches numbers them), fetching what is new."),
                                       tr("n"));
    const QCommandLineOption listSearches({QStringLiteral("list-searches")},
                                          tr("List the saved searches, numbered, with what their last run found."));
    const QCommandLineOption forgetSearch({QStringLiteral("forget-search")},
                                          tr("Remove saved search n from the settings file; its files stay."), tr("n"));
    const QCommandLineOption blacklist({QStringLiteral("blacklist")},
                                       tr("Leave out the posts matching the rules in this file (one a line), "
                                          "instead of the blacklists kept in the settings file."),
                                       tr("file"));
    const QCommandLineOption noBlacklist({QStringLiteral("no-blacklist")},
                                         tr("Download the posts the blacklists would leave out."));
    const QCommandLineOption filter({QStringLiteral("filter")},
                                    tr("Leave out this search's posts matching the rule, as a blacklist line "
                                       "does; may be given again. Kept with the search by --save-search."),
                                    tr("rule"));
    const QCommandLineOption listFiltered({QStringLiteral("list-filtered")},
                                          tr("Name each post left out, and the rule it matched."));
    const QCommandLineOption tagLimit({QStringLiteral("tag-limit")},
                                      tr("Tags the board takes in one search (0: any number; each board's own "
                                         "when not given); the rest are applied here to what it lists."),
                                      tr("n"));
    const QCommandLineOption refetchDeleted({QStringLiteral("refetch-deleted")},
                                            tr("Fetch again the posts whose files were deleted from the folder."));
    const QCommandLineOption sidecars({QStringLiteral("sidecars")},
                                      tr("Write beside each file its tags (txt), the post as the board listed it "
                                         "(json), or both (txt,json)."),
                                      tr("kinds"));
    const QCommandLineOption find({QStringLiteral("find")},
                                  tr("List the saved files whose tags match all the words, one path a line "
                                     "(-tag excludes, * matches anything)."),
                                  tr("tags"));
    const QCommandLineOption stats({QStringLiteral("stats")},
                                   tr("Print how many posts, files and bytes the library holds per board and per search, "
                                      "and when each was last updated."));
    const QCommandLineOption noLibrary({QStringLiteral("no-library")},
                                       tr("Run without the library: record nothing, and go by the files in the "
                                          "folder alone."));
    // An option must be registered here as well as declared above, or the parser rejects it as
    // unknown.
    parser.addOptions({board, boardUrl, family, tags, pages, limit, out, jobs, timeout, retries, quiet, noSkip,
                       newOnly, verify, saveSearch, updateAll, updateOne, listSearches, forgetSearch, blacklist,
                       noBlacklist, filter, listFiltered, tagLimit, refetchDeleted, sidecars, find, stats, noLibrary});

    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    // The text is printed whether or not there is an error. exitNow is set only without one, so a
    // failed request is reported through error instead of ending as a success.
    if (const std::optional<CliDocument> document = parser.requestedDocument()) {
        options.error = document->error;
        options.exitNow = document->error.isEmpty();
        std::fputs(qPrintable(document->text), stdout);
        return options;
    }
    // addHelpOption also lists --help-all; left unanswered, it would start a
    // batch on the default board.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        options.exitNow = true;
        return options;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        options.exitNow = true;
        return options;
    }
    // Tags holding spaces need quotes: in --tags red fox the word fox arrives here as a stray
    // argument. Refusing it prevents a search for red alone.
    if (!parser.positionalArguments().isEmpty()) {
        options.error = tr("Unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return options;
    }
    // Asked only now, so that help and version still answer when the settings file cannot be read.
    if (!settings.ok()) {
        options.error = settings.error;
        return options;
    }
    // Listing and forgetting run nothing.
    if (parser.isSet(listSearches) || parser.isSet(forgetSearch)) {
        // With both options given, listing is taken as the one that must stand alone, and the loop
        // then meets --forget-search and refuses the pair.
        const QCommandLineOption &alone = parser.isSet(listSearches) ? listSearches : forgetSearch;
        for (const QCommandLineOption *other : {&board, &boardUrl, &family, &tags, &pages, &limit, &out, &saveSearch, &updateAll,
                                                &updateOne, &listSearches, &forgetSearch}) {
            if (other != &alone && parser.isSet(*other)) {
                options.error = tr("--%1 cannot be given with --%2")
                                    .arg(alone.names().constFirst(), other->names().constFirst());
                return options;
            }
        }
        options.settingsFile = settingsFile;
        // These are the configured boards alone; the well-known ones are added further down, for
        // runs that search.
        options.boards = settings.settings.boards;
        options.listSearches = parser.isSet(listSearches);
        if (parser.isSet(forgetSearch)) {
            // Only the form of the number is checked, from 1 to 1048576. Whether a saved search
            // with that number exists is not known here, since the list is not loaded.
            const std::optional<int> number = boundedNumber(parser.value(forgetSearch), 1, 1 << 20);
            if (!number) {
                options.error = tr("Invalid --forget-search: %1 (use the number --list-searches shows)")
                                    .arg(parser.value(forgetSearch));
                return options;
            }
            options.forgetSearch = *number;
        }
        return options;
    }
    // The option can only switch the library off; leaving it out keeps whatever the settings say.
    options.library = settings.settings.library;
    if (parser.isSet(noLibrary))
        options.library.enabled = false;
    if (parser.isSet(find) || parser.isSet(stats)) {
        if (parser.isSet(find) && parser.isSet(stats)) {
            options.error = tr("--find and --stats are asked one at a time");
            return options;
        }
        if (!options.library.enabled) {
            // Names what turned the library off, the option or the settings file, so the user
            // knows which one to change.
            options.error = tr("--%1 reads the library, which %2 turns off")
                                .arg(parser.isSet(find) ? find.names().constFirst() : stats.names().constFirst(),
                                     parser.isSet(noLibrary) ? QStringLiteral("--no-library")
                                                             : tr("enabled=false in the settings file's [library] group"));
            return options;
        }
        // A lookup returns before boards, downloads and blacklists are filled in, so its handler
        // can rely on the library settings and findWords alone. For --stats the words are empty.
        options.lookup = parser.isSet(find) ? CliOptions::Lookup::Find : CliOptions::Lookup::Stats;
        options.findWords = parser.value(find);
        return options;
    }
    // Unset means --sidecars was not given, which differs from any value given: a saved search
    // then keeps its own kinds, and a new search gets the default Sidecars.
    std::optional<Sidecars> sidecarKinds;
    if (parser.isSet(sidecars)) {
        sidecarKinds = Sidecars::parse(parser.value(sidecars));
        if (!sidecarKinds) {
            options.error = tr("Invalid --sidecars: %1 (use txt, json or txt,json)").arg(parser.value(sidecars));
            return options;
        }
    }
    if (parser.isSet(refetchDeleted) && parser.isSet(noLibrary)) {
        options.error = tr("--refetch-deleted cannot be given with --no-library: without the library no file "
                           "counts as deleted");
        return options;
    }
    options.refetchDeleted = parser.isSet(refetchDeleted);
    // New-only paging stops where the folder already has every post, which
    // means nothing once every post is fetched again.
    for (const QCommandLineOption *withSkip : {&newOnly, &updateAll, &updateOne}) {
        if (parser.isSet(noSkip) && parser.isSet(*withSkip)) {
            options.error = tr("--no-skip cannot be given with --%1").arg(withSkip->names().constFirst());
            return options;
        }
    }
    if (parser.isSet(updateAll) && parser.isSet(updateOne)) {
        options.error = tr("--update-all cannot be given with --update");
        return options;
    }
    for (const QCommandLineOption *saved : {&updateAll, &updateOne}) {
        if (!parser.isSet(*saved))
            continue;
        // All offending options are gathered first, so the user sees them in one message:
        // --update-all with --tags and --out asks to leave out "--tags, --out".
        QStringList given;
        for (const QCommandLineOption *own : {&board, &boardUrl, &family, &tags, &pages, &limit, &out, &saveSearch, &filter}) {
            if (parser.isSet(*own))
                given << QStringLiteral("--") + own->names().constFirst();
        }
        if (!given.isEmpty()) {
            options.error = tr("--%1 runs the saved searches as they were saved; leave out %2")
                                .arg(saved->names().constFirst(), given.join(QStringLiteral(", ")));
            return options;
        }
    }

    // The settings go in first, as readDownloadNumbers overwrites only what the command line
    // gives.
    options.downloads = settings.settings.downloads;
    if (!readDownloadNumbers(parser, jobs, timeout, retries, &options))
        return options;
    // From here on the list includes the well-known boards, so the blacklists, the saved searches
    // and the --board lookup below all work with the same set.
    options.boards = withKnownBoards(settings.settings.boards);
    options.quiet = parser.isSet(quiet);
    options.settingsFile = settingsFile;
    options.listFiltered = parser.isSet(listFiltered);
    if (parser.isSet(tagLimit)) {
        // At most four characters, so the largest limit is 9999. Leading zeros count too: 00012 is
        // refused.
        if (!isAsciiDigits(parser.value(tagLimit)) || parser.value(tagLimit).size() > 4) {
            options.error = tr("--tag-limit takes a whole number from 0");
            return options;
        }
        options.tagLimit = parser.value(tagLimit).toInt();
    }
    if (parser.isSet(blacklist) && parser.isSet(noBlacklist)) {
        options.error = tr("--blacklist cannot be given with --no-blacklist");
        return options;
    }
    // The value is empty when --blacklist was not given, which is how readScreens knows to use the
    // kept lists. Must follow the filling of options.boards, since screens are made per board.
    if (!parser.isSet(noBlacklist) && !readScreens(parser.value(blacklist), settingsFile, &options))
        return options;

    if (parser.isSet(updateAll) || parser.isSet(updateOne)) {
        // Set for --update as well: a single saved search runs as an update of a list cut down to
        // one.
        options.updateAll = true;
        SavedSearches saved(settingsFile);
        // Trouble in the saved searches is passed on as a warning, not an error, so those that did
        // load still run. With none saved, --update-all ends with an empty list of searches and no
        // error.
        options.warning = saved.load(options.boards);
        QList<SavedSearch> chosen = saved.searches();
        if (parser.isSet(updateOne)) {
            // The upper bound is the number of saved searches. With none saved the range is 1 to
            // 0, so any number is refused and the message says 0 saved.
            const std::optional<int> number = boundedNumber(parser.value(updateOne), 1, int(chosen.size()));
            if (!number) {
                options.error = tr("There is no saved search %1: %2 saved (--list-searches lists them)")
                                    .arg(parser.value(updateOne))
                                    .arg(chosen.size());
                return options;
            }
            // Numbers are counted from 1 for the user, so --update 3 takes the entry at index 2.
            chosen = {chosen.at(*number - 1)};
        }
        // Each search is copied on purpose: --sidecars changes the copy for this run, and the
        // loaded list keeps its own kinds.
        for (SavedSearch search : std::as_const(chosen)) {
            if (sidecarKinds)
                search.sidecars = *sidecarKinds;
            options.searches << SearchController::forUpdate(search, parser.isSet(verify));
        }
        return options;
    }

    // True when exactly one of the two is given: an address without a family, or a family without
    // an address.
    if (parser.isSet(boardUrl) != parser.isSet(family)) {
        options.error = tr("--board-url and --family go together");
        return options;
    }
    const Board *chosen = nullptr;
    if (parser.isSet(boardUrl)) {
        // isSet is needed here, as the value of --board is never empty thanks to its default.
        // Saving is refused because the board exists for this run only and a saved search would
        // have no configured board to return to.
        if (parser.isSet(board) || parser.isSet(saveSearch)) {
            options.error = tr("--board-url names a board for this run only; leave out %1")
                                .arg(parser.isSet(board) ? QStringLiteral("--board") : QStringLiteral("--save-search"));
            return options;
        }
        const auto once = boardAt(parser.value(boardUrl), parser.value(family), &options.error);
        if (!once)
            return options;
        // The board is added before its address is taken, because push_back may move the vector.
        // Nothing may be added to options.boards while chosen is in use.
        options.boards.push_back(*once);
        chosen = &options.boards.back();
        // Its blacklist is the one for every board, or the --blacklist file.
        if (!parser.isSet(noBlacklist) && !readScreens(parser.value(blacklist), settingsFile, &options))
            return options;
    } else {
        const auto named = std::find_if(options.boards.cbegin(), options.boards.cend(),
                                        [&](const Board &b) { return b.isNamed(parser.value(board)); });
        // Points into options.boards rather than at a copy, so the vector must stay unchanged
        // until the search has been built.
        chosen = named == options.boards.cend() ? nullptr : &*named;
        if (!chosen) {
            options.error = tr("Unknown board: %1 (use %2)")
                                .arg(parser.value(board), choices(boardNames(options.boards)));
            return options;
        }
    }
    const BoardPreset preset = boardPreset(*chosen);

    // Defaults go through the same reader as typed values, so a preset's pages or limit and the
    // default folder are checked like the user's own.
    const Submission submission = SubmissionReader::read(
        *chosen, parser.value(tags), parser.isSet(pages) ? parser.value(pages) : preset.pages,
        parser.isSet(limit) ? parser.value(limit) : preset.limit,
        parser.isSet(out) ? parser.value(out) : defaultBasePath(*chosen));
    if (!submission.ok()) {
        options.error = submission.problemText;
        return options;
    }

    // The first argument is turned round: skipping what the folder has is the normal case, and
    // --no-skip switches it off. Tags and folder are passed again beside the submission read from
    // them, so both calls must use the same values.
    options.searches = {SearchController::searchFor(
        *chosen, parser.value(tags), parser.isSet(out) ? parser.value(out) : defaultBasePath(*chosen), submission,
        ExistingFiles::from(!parser.isSet(noSkip), parser.isSet(newOnly), parser.isSet(verify)))};
    options.searches.first().sidecars = sidecarKinds.value_or(Sidecars{});
    // Needs the search to be in the list already, as the rules are written into its first entry.
    // Without --filter this sets them to an empty string.
    if (!readSearchRules(parser.values(filter), &options.searches.first(), &options))
        return options;
    // Set last, so a command line refused by any check above does not ask for its search to be
    // saved.
    options.saveSearch = parser.isSet(saveSearch);
    return options;
}

} // namespace kestrelpix
