#pragma once

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include "board/boardsettings.h"
#include "engine/downloadengine.h"
#include "search/savedsearches.h"

#include <QHash>
#include <memory>

namespace kestrelpix {

// The command line turned into the searches to run, or the reason it cannot be.
struct CliOptions {
    // One search, or with --update-all each saved search, run one after another.
    QList<SavedSearch> searches;
    // The configured boards, and a board given by its address for this run.
    std::vector<Board> boards;
    DownloadSettings downloads;
    bool quiet = false;
    bool listFiltered = false; // name each post left out
    int tagLimit = -1;         // tags the board takes; -1: the board's own, 0: any number
    // What each board's batches leave out (by its name in lower case): the
    // kept blacklists, or --blacklist FILE instead; none with --no-blacklist.
    QHash<QString, std::shared_ptr<const PostScreen>> screens;
    bool updateAll = false;   // the searches are the saved ones: each is told by name
    bool saveSearch = false;  // store the one search before running it
    bool listSearches = false; // print the saved searches instead of running any
    int forgetSearch = 0;      // remove this saved search (from 1) instead of running any
    QString settingsFile;     // where searches are saved
    LibrarySettings library;
    bool refetchDeleted = false; // posts deleted from a folder since they were saved are fetched again
    // Instead of searching: list the saved files whose tags match findWords,
    // or print the library's totals.
    enum class Lookup { None, Find, Stats };
    Lookup lookup = Lookup::None;
    QString findWords;
    QString warning;      // saved searches left out: printed, the others run, exit code 1
    QString error;        // invalid input: printed, exit code 2, nothing created
    bool exitNow = false; // --help or --version already answered
    bool ok() const { return error.isEmpty(); }
};

class CliOptionsParser
{
    Q_DECLARE_TR_FUNCTIONS(CliOptionsParser)

public:
    // Reads the arguments (the program name first) on top of the settings
    // from the environment and the configuration file; saved searches are
    // read from settingsFile.
    static CliOptions parse(const QStringList &arguments, const SettingsResult &settings,
                            const QString &settingsFile = settingsFilePath());
};

} // namespace kestrelpix
