#pragma once

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include "board/boardsettings.h"
#include "engine/downloadengine.h"
#include "search/savedsearches.h"

namespace kestrelpix {

// The command line turned into the searches to run, or the reason it cannot be.
struct CliOptions {
    // One search, or with --update-all each saved search, run one after another.
    QList<SavedSearch> searches;
    BoardSettings board;
    DownloadSettings downloads;
    bool quiet = false;
    bool updateAll = false;   // the searches are the saved ones: each is told by name
    bool saveSearch = false;  // store the one search before running it
    bool listSearches = false; // print the saved searches instead of running any
    int forgetSearch = 0;      // remove this saved search (from 1) instead of running any
    QString settingsFile;     // where searches are saved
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
