#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace kestrelpix::testing {

// The environment a window under test reads instead of the process's: its
// own settings file (none by default), a library of its own (each window
// starts with an empty one, never the user's) and, when given, both boards
// at the test board's address.
inline QProcessEnvironment windowEnvironment(const QString &boardUrl = {},
                                             const QString &settingsFile = QStringLiteral("/nonexistent/kestrelpix.ini"))
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("KESTRELPIX_CONFIG"), settingsFile);
    static QTemporaryDir libraries;
    static int made = 0;
    env.insert(QStringLiteral("KESTRELPIX_LIBRARY"), libraries.filePath(QStringLiteral("library-%1.sqlite").arg(++made)));
    if (!boardUrl.isEmpty()) {
        env.insert(QStringLiteral("KESTRELPIX_GELBOORU_HOST"), boardUrl);
        env.insert(QStringLiteral("KESTRELPIX_DANBOORU_HOST"), boardUrl);
    }
    return env;
}

} // namespace kestrelpix::testing
