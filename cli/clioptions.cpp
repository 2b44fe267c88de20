#include "clioptions.h"

#include "search/blacklists.h"

#include <QDir>
#include <QFile>

#include "clioptiontable.h"

#include "board/asciidigits.h"
#include "search/defaultpaths.h"
#include "search/presets.h"
#include "search/submission.h"

#include <QCommandLineParser>

#include <cstdio>

namespace kestrelpix {

namespace {

// A whole number from min to max, or nothing.
std::optional<int> boundedNumber(const QString &text, int min, int max)
{
    if (!isAsciiDigits(text))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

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
    std::optional<PostFilter::Parsed> given;
    if (!file.isEmpty()) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text) || in.size() > (1 << 20)) {
            options->error = CliOptionsParser::tr("The blacklist %1 could not be read").arg(file);
            return false;
        }
        given = PostFilter::parse(QString::fromUtf8(in.readAll()));
        for (RuleProblem &problem : given->problems)
            problem.list = QDir::toNativeSeparators(file);
        if (!given->ok()) {
            options->error = given->describe();
            return false;
        }
    }
    Blacklists kept(settingsFile);
    if (!given) {
        const QString problem = kept.load();
        if (!problem.isEmpty()) {
            options->error = problem;
            return false;
        }
    }
    for (const Service service : {Gelbooru, Danbooru}) {
        const PostFilter::Parsed parsed =
            given ? *given : kept.filterFor(service == Danbooru ? QStringLiteral("Danbooru") : QStringLiteral("Gelbooru"));
        if (!parsed.ok()) {
            options->error = parsed.describe();
            return false;
        }
        if (parsed.filter.isEmpty())
            continue;
        auto screen = std::make_shared<BatchFilter>();
        screen->blacklist = parsed.filter;
        options->screens.insert(service, screen);
    }
    return true;
}

bool readDownloadNumbers(const QCommandLineParser &parser, const QCommandLineOption &jobs,
                         const QCommandLineOption &timeout, const QCommandLineOption &retries,
                         CliOptions *options)
{
    for (const Bounded &bounded : {Bounded{jobs, 1, 32, &DownloadSettings::jobs},
                                   Bounded{timeout, 1, 86400, &DownloadSettings::timeoutSeconds},
                                   Bounded{retries, 0, 10, &DownloadSettings::retries}}) {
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
        options->downloads.*bounded.target = *value;
    }
    return true;
}

} // namespace

CliOptions CliOptionsParser::parse(const QStringList &arguments, const SettingsResult &settings,
                                   const QString &settingsFile)
{
    CliOptions options;
    CliOptionTable parser;
    parser.setApplicationDescription(
        tr("Downloads every file of the posts that an image board lists for a tag search."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption board({QStringLiteral("board")}, tr("gelbooru or danbooru (default gelbooru)."),
                                   tr("board"), QStringLiteral("gelbooru"));
    const QCommandLineOption tags({QStringLiteral("tags")}, tr("The tags to search for."), tr("text"));
    const QCommandLineOption pages({QStringLiteral("pages")}, tr("Listing pages to fetch (default: the board's preset)."),
                                   tr("n"));
    const QCommandLineOption limit({QStringLiteral("limit")}, tr("Posts per page, Danbooru only (default: 20)."),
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
    const QCommandLineOption blacklist({QStringLiteral("blacklist")},
                                       tr("Leave out the posts matching the rules in this file (one a line), "
                                          "instead of the blacklists kept in the settings file."),
                                       tr("file"));
    const QCommandLineOption noBlacklist({QStringLiteral("no-blacklist")},
                                         tr("Download the posts the blacklists would leave out."));
    const QCommandLineOption listFiltered({QStringLiteral("list-filtered")},
                                          tr("Name each post left out, and the rule it matched."));
    parser.addOptions({board, tags, pages, limit, out, jobs, timeout, retries, quiet, noSkip, newOnly, verify,
                       saveSearch, updateAll, blacklist, noBlacklist, listFiltered});

    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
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
    if (!parser.positionalArguments().isEmpty()) {
        options.error = tr("Unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return options;
    }
    if (!settings.ok()) {
        options.error = settings.error;
        return options;
    }
    // New-only paging stops where the folder already has every post, which
    // means nothing once every post is fetched again.
    for (const QCommandLineOption *withSkip : {&newOnly, &updateAll}) {
        if (parser.isSet(noSkip) && parser.isSet(*withSkip)) {
            options.error = tr("--no-skip cannot be given with --%1").arg(withSkip->names().constFirst());
            return options;
        }
    }
    if (parser.isSet(updateAll)) {
        QStringList given;
        for (const QCommandLineOption *own : {&board, &tags, &pages, &limit, &out, &saveSearch}) {
            if (parser.isSet(*own))
                given << QStringLiteral("--") + own->names().constFirst();
        }
        if (!given.isEmpty()) {
            options.error = tr("--update-all runs the saved searches as they were saved; leave out %1")
                                .arg(given.join(QStringLiteral(", ")));
            return options;
        }
    }

    options.downloads = settings.settings.downloads;
    if (!readDownloadNumbers(parser, jobs, timeout, retries, &options))
        return options;
    options.board = settings.settings.board;
    options.quiet = parser.isSet(quiet);
    options.settingsFile = settingsFile;
    options.listFiltered = parser.isSet(listFiltered);
    if (parser.isSet(blacklist) && parser.isSet(noBlacklist)) {
        options.error = tr("--blacklist cannot be given with --no-blacklist");
        return options;
    }
    if (!parser.isSet(noBlacklist) && !readScreens(parser.value(blacklist), settingsFile, &options))
        return options;

    if (parser.isSet(updateAll)) {
        options.updateAll = true;
        SavedSearches saved(settingsFile);
        options.warning = saved.load();
        for (SavedSearch search : saved.searches()) {
            search.skipExisting = true;
            search.newOnly = true;
            search.verify = search.verify || parser.isSet(verify);
            options.searches << search;
        }
        return options;
    }

    const QString boardName = parser.value(board).toLower();
    if (boardName != u"gelbooru" && boardName != u"danbooru") {
        options.error = tr("Unknown board: %1 (use gelbooru or danbooru)").arg(parser.value(board));
        return options;
    }
    const Service service = boardName == u"danbooru" ? Danbooru : Gelbooru;
    const ServicePreset preset = servicePreset(service);

    const Submission submission = SubmissionReader::read(
        service, parser.value(tags), parser.isSet(pages) ? parser.value(pages) : preset.pages,
        parser.isSet(limit) ? parser.value(limit) : preset.limit,
        parser.isSet(out) ? parser.value(out) : defaultBasePath(service));
    if (!submission.ok()) {
        options.error = submission.problemText;
        return options;
    }

    SavedSearch search;
    search.service = service;
    search.tags = parser.value(tags);
    // Kept absolute, so that a saved search fills the same folder from
    // wherever it is run again.
    search.basePath = resolveBasePath(parser.isSet(out) ? parser.value(out) : defaultBasePath(service));
    search.pages = submission.pageCount;
    search.limit = submission.limit;
    search.skipExisting = !parser.isSet(noSkip);
    search.newOnly = parser.isSet(newOnly);
    search.verify = parser.isSet(verify);
    options.searches = {search};
    options.saveSearch = parser.isSet(saveSearch);
    return options;
}

BatchOrder batchOrderFor(const SavedSearch &search, const BoardSettings &board)
{
    BatchOrder order;
    order.service = search.service;
    order.board = board;
    order.encodedTags = search.encodedTags();
    order.pageCount = search.pages;
    order.limit = search.service == Danbooru ? search.limit : QString();
    order.folder = search.folder();
    order.skipExisting = search.skipExisting;
    order.newOnly = search.skipExisting && search.newOnly;
    order.verify = search.skipExisting && search.verify;
    return order;
}

} // namespace kestrelpix
