#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kestrelpix {

// Brings the program up, shows the main window and runs until it is closed.
// The window reads its settings from env and keeps saved searches in
// settingsFile. Returns the exit code.
int runApplication(int argc, char *argv[], const QProcessEnvironment &env, const QString &settingsFile);

} // namespace kestrelpix
