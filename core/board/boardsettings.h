#pragma once

#include <QHash>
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
    // A PEM file of certificate authorities for that board's listings and
    // the files of its batches, in place of the system's bundle; empty: the
    // system's. For self-hosted boards with their own authority.
    QString gelbooruCaFile;
    QString danbooruCaFile;

    QString host(Service service) const { return service == Danbooru ? danbooruHost : gelbooruHost; }
    QString caFile(Service service) const { return service == Danbooru ? danbooruCaFile : gelbooruCaFile; }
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

// The settings file's names of the board values; stored values and origins
// are keyed by them too.
namespace settingKey {
inline const QString gelbooruHost = QStringLiteral("gelbooru/host");
inline const QString gelbooruUserId = QStringLiteral("gelbooru/user_id");
inline const QString gelbooruApiKey = QStringLiteral("gelbooru/api_key");
inline const QString danbooruHost = QStringLiteral("danbooru/host");
inline const QString danbooruLogin = QStringLiteral("danbooru/login");
inline const QString danbooruApiKey = QStringLiteral("danbooru/api_key");
} // namespace settingKey

// Board values the program keeps for the user (what its accounts dialog
// saved), by settingKey. An empty value counts as unset.
using StoredValues = QHash<QString, QString>;

// Where a value in use came from, lowest priority first.
enum class ValueSource { Default, Stored, SettingsFile, Environment };

struct ValueOrigin {
    ValueSource source = ValueSource::Default;
    QString where; // the variable's name, or the key and the file; empty for defaults and stored values
};

struct SettingsResult {
    Settings settings;
    QString error; // empty when every value was usable; names the bad value otherwise
    QHash<QString, ValueOrigin> origins; // board values by settingKey; a missing key holds its default
    bool ok() const { return error.isEmpty(); }
    ValueOrigin origin(const QString &key) const { return origins.value(key); }
};

// Environment first (KESTRELPIX_*), then the INI file (KESTRELPIX_CONFIG or
// kestrelpix/kestrelpix.ini in the user's configuration folder), then the
// values the program stored, then defaults; decided per value. Only read
// here; the saved searches are kept in the same file.
SettingsResult loadSettings(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                            const StoredValues &stored = {});

// Why a board value (by settingKey) cannot be used, in plain words naming
// only its shape; empty when it can, and for an unknown key.
QString boardValueProblem(const QString &key, const QString &value);

// The settings file loadSettings reads, whether or not it exists:
// KESTRELPIX_CONFIG, or kestrelpix/kestrelpix.ini in the user's configuration
// folder.
QString settingsFilePath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Turns a host value ("gelbooru.com", "host:8080", "https://host/prefix",
// "http://127.0.0.1:5000") into the board's base URL without a trailing slash.
// Returns nothing and sets *error for any other form.
std::optional<QUrl> boardBaseUrl(const QString &hostValue, QString *error = nullptr);

} // namespace kestrelpix
