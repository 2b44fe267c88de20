#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

#include "board/service.h"

namespace kestrelpix {

// Access settings of the two boards. Keys never leave the process except in
// the requests to the board's own host.
struct BoardSettings {
    QString gelbooruHost = QStringLiteral("gelbooru.com");
    QString gelbooruUserId;
    QString gelbooruApiKey;
    QString danbooruHost = QStringLiteral("danbooru.donmai.us");
    QString danbooruLogin;
    QString danbooruApiKey;

    QString host(Service service) const { return service == Danbooru ? danbooruHost : gelbooruHost; }
};

struct DownloadSettings {
    int jobs = 6;            // file transfers at once, 1..32
    int timeoutSeconds = 30; // a transfer silent this long is abandoned
    int retries = 3;         // extra attempts after a retryable failure
    int retryBaseDelayMs = 1000; // first retry delay; doubles with each attempt
};

struct Settings {
    BoardSettings board;
    DownloadSettings downloads;
};

struct SettingsResult {
    Settings settings;
    QString error; // empty when every value was usable; names the bad value otherwise
    bool ok() const { return error.isEmpty(); }
};

// Environment first (KESTRELPIX_*), then the INI file (KESTRELPIX_CONFIG or
// kestrelpix/kestrelpix.ini in the user's configuration folder), then defaults;
// decided per value. Only read here; the saved searches are kept in the same file.
SettingsResult loadSettings(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The settings file: KESTRELPIX_CONFIG, or kestrelpix/kestrelpix.ini in the
// user's configuration folder.
QString settingsFilePath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Turns a host value ("gelbooru.com", "host:8080", "https://host/prefix",
// "http://127.0.0.1:5000") into the board's base URL without a trailing slash.
// Returns nothing and sets *error for any other form.
std::optional<QUrl> boardBaseUrl(const QString &hostValue, QString *error = nullptr);

} // namespace kestrelpix
