#include "clioptions.h"
#include "clirunner.h"
#include "stopsignals.h"

#include "search/submission.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelpix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    const kestrelpix::CliOptions options =
        kestrelpix::CliOptionsParser::parse(QCoreApplication::arguments(), kestrelpix::loadSettings());
    if (options.exitNow)
        return 0;
    QString error = options.error;
    // A folder that cannot be made is known before any request, and the
    // system says why. Saved searches are each told in their turn instead,
    // so that one bad folder does not keep the others from running.
    if (error.isEmpty() && !options.updateAll)
        error = kestrelpix::createBatchFolder(options.searches.constFirst().folder());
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
