#include "application.h"

#include "mainwindow.h"
#include "stylesheet.h"

#include "engine/processtuning.h"

#include <QApplication>

namespace kestrelpix {

int runApplication(int argc, char *argv[], const QProcessEnvironment &env, const QString &settingsFile)
{
    prepareProcessForDownloads();
    QApplication application(argc, argv);
    // Applied only after QApplication has taken its own options, so a
    // -stylesheet given on the command line gives way to the embedded theme.
    application.setStyleSheet(readStyleSheet(embeddedStyleSheetPath()));

    // Qt has taken its own options out by now; the rest are the window's.
    MainWindow::StartOptions options;
    options.noLibrary = application.arguments().contains(QStringLiteral("--no-library"));
    MainWindow window(env, settingsFile, options);
    window.show();
    return application.exec();
}

} // namespace kestrelpix
