#include "accountstore.h"
#include "clioptions.h"
#include "clirunner.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic_bool interrupted{false};

void onInterrupt(int)
{
    interrupted = true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelpix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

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
    if (!options.ok()) {
        std::fprintf(stderr, "%s\n", options.error.toLocal8Bit().constData());
        return 2;
    }

    kestrelpix::CliRunner runner(options, stdout, stderr);
    QObject::connect(&runner, &kestrelpix::CliRunner::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);

    // Ctrl+C stops the transfers so that no temporary file is left behind.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &runner, [&runner] {
        if (interrupted.exchange(false))
            runner.abort();
    });
    watch.start(100);

    runner.start();
    return app.exec();
}
