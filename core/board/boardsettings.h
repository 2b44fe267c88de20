#pragma once

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

#include "board/board.h"
#include "board/boardfamilies.h"

#include <vector>

namespace kestrelpix {

// A bound of a number the user sets, the same for the settings file, the
// command line and the engine.
struct OptionBounds {
    int low;
    int high;
    int clamp(int value) const { return value < low ? low : value > high ? high : value; }
    bool contains(int value) const { return value >= low && value <= high; }
};

struct DownloadSettings {
    static constexpr OptionBounds jobsBounds{1, 32};
    static constexpr OptionBounds timeoutBounds{1, 86400};
    static constexpr OptionBounds retriesBounds{0, 10};

    int jobs = 6;            // file transfers at once
    int timeoutSeconds = 30; // a transfer silent this long is abandoned
    int retries = 3;         // extra attempts after a retryable failure
    int retryBaseDelayMs = 1000; // first retry delay; doubles with each attempt
};

// Where the library of saved files is, and how a post saved elsewhere is
// placed in another folder.
struct LibrarySettings {
    bool enabled = true; // library/enabled, or --no-library: without it batches go by the folder alone
    QString path;      // KESTRELPIX_LIBRARY or library/path; empty: the user's data folder
    bool links = true; // library/links: hard links, else copies
};

struct Settings {
    // The built-in boards first, in their order, then those the user added.
    std::vector<Board> boards = builtInBoards();
    DownloadSettings downloads;
    LibrarySettings library;

    // The board of that name (any case), or null.
    const Board *board(const QString &name) const;
};

// Board values the program keeps for the user (what its accounts dialog
// saved), by Board::settingKey(). An empty value counts as unset.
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
    QHash<QString, ValueOrigin> origins; // board values by Board::settingKey(); a missing key holds its default
    bool ok() const { return error.isEmpty(); }
    ValueOrigin origin(const QString &key) const { return origins.value(key); }
};

// Environment first (KESTRELPIX_<GROUP>_<FIELD> for the built-in boards),
// then the INI file (KESTRELPIX_CONFIG or kestrelpix/kestrelpix.ini in the
// user's configuration folder), then the values the program stored, then
// defaults; decided per value. Boards the user added are the file's
// [board.<name>] groups (see boardGroup()), after the built-in ones. Only
// read here; the saved searches are kept in the same file.
SettingsResult loadSettings(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                            const StoredValues &stored = {});

// Why a board value (by Board::settingKey()) cannot be used, in plain words
// naming only its shape; empty when it can, and for an unknown key.
QString boardValueProblem(const QString &key, const QString &value);

// The settings file loadSettings reads, whether or not it exists:
// KESTRELPIX_CONFIG, or kestrelpix/kestrelpix.ini in the user's configuration
// folder.
QString settingsFilePath(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Turns a host value ("gelbooru.com", "host:8080", "https://host/prefix",
// "http://127.0.0.1:5000") into the board's base URL without a trailing slash.
// Returns nothing and sets *error for any other form.
std::optional<QUrl> boardBaseUrl(const QString &hostValue, QString *error = nullptr);

// The keys of the values the accounts dialog keeps for these boards: host,
// user and API key of each.
QStringList storedValueKeys(const std::vector<Board> &boards = builtInBoards());
// Whether a stored value's key is an API key (kept secret).
bool isApiKeyKey(const QString &key);

// The settings group of a board the user adds under that name:
// "board.<name in lower case, with '-' for anything but letters and digits>".
QString boardGroup(const QString &name);

} // namespace kestrelpix
