#include "application.h"

#include "board/boardsettings.h"

#include <QProcessEnvironment>

int main(int argc, char *argv[])
{
    // The one place the window's program reads the process environment.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return kestrelpix::runApplication(argc, argv, env, kestrelpix::settingsFilePath(env));
}
