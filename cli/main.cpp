#include "board/version.h"
#include "accountstore.h"
#include "clioptions.h"
#include "clirunner.h"
#include "librarylookup.h"
#include "savedsearchcommands.h"
#include "stopsignals.h"

#include "engine/batchfolder.h"
#include "engine/processtuning.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    kestrelpix::prepareProcessForDownloads();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelpix-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kestrelpix::kestrelpixVersion));

    // The accounts saved from the window rank below the environment and the
    // settings file, as they do in the window.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const kestrelpix::StoredAccounts stored = kestrelpix::readStoredAccounts(env);
    if (!stored.problem.isEmpty())
        std::fprintf(stderr, "Warning: %s\n", stored.problem.toLocal8Bit().constData());
    const kestrelpix::CliOptions options = kestrelpix::CliOptionsParser::parse(
        QCoreApplication::arguments(), kestrelpix::loadSettings(env, stored.values));
    if (options.exitNow)
        return 0;
    if (options.ok() && options.lookup != kestrelpix::CliOptions::Lookup::None)
        return kestrelpix::runLookup(options, stdout, stderr);
    if (options.ok() && options.listSearches)
        return kestrelpix::SavedSearchCommands::list(options.settingsFile, options.boards, stdout, stderr);
    if (options.ok() && options.forgetSearch > 0)
        return kestrelpix::SavedSearchCommands::forget(options.settingsFile, options.boards, options.forgetSearch, stdout,
                                                         stderr);
    QString error = options.error;
    // A folder that cannot be made is known before any request, and the
    // system says why; nothing is made until the first file is written.
    // Saved searches are each told in their turn instead, so that one bad
    // folder does not keep the others from running.
    if (error.isEmpty() && !options.updateAll) {
        const kestrelpix::BatchFolder folder(options.searches.constFirst().folder());
        if (const auto failure = folder.checkCanBeMade())
            error = kestrelpix::describeFailure(*failure);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 2;
    }

    kestrelpix::CliRunner runner(options, stdout, stderr);
    QObject::connect(&runner, &kestrelpix::CliRunner::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    kestrelpix::StopSignals stopSignals;
    QObject::connect(&stopSignals, &kestrelpix::StopSignals::stopRequested, &runner, &kestrelpix::CliRunner::abort);

    runner.start();
    return app.exec();
}
