#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "engine/downloadengine.h"

namespace kestrelpix {

// The command line turned into a batch, or the reason it cannot be one.
struct CliOptions {
    BatchOrder batch;
    DownloadSettings downloads;
    bool quiet = false;
    QString error;       // invalid input: printed, exit code 2, nothing created
    bool exitNow = false; // --help or --version already answered
    bool ok() const { return error.isEmpty(); }
};

class CliOptionsParser
{
    Q_DECLARE_TR_FUNCTIONS(CliOptionsParser)

public:
    // Reads the arguments (the program name first) on top of the settings
    // from the environment and the configuration file.
    static CliOptions parse(const QStringList &arguments, const SettingsResult &settings);
};

} // namespace kestrelpix
