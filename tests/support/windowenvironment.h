#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kestrelpix::testing {

// The environment a window under test reads instead of the process's: its
// own settings file (none by default) and, when given, both boards at the
// test board's address.
inline QProcessEnvironment windowEnvironment(const QString &boardUrl = {},
                                             const QString &settingsFile = QStringLiteral("/nonexistent/kestrelpix.ini"))
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("KESTRELPIX_CONFIG"), settingsFile);
    if (!boardUrl.isEmpty()) {
        env.insert(QStringLiteral("KESTRELPIX_GELBOORU_HOST"), boardUrl);
        env.insert(QStringLiteral("KESTRELPIX_DANBOORU_HOST"), boardUrl);
    }
    return env;
}

} // namespace kestrelpix::testing
