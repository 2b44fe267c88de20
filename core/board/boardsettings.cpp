/*
 * Builds the program's settings from the environment, the INI file, the values the program stored
 * and the defaults, and judges the shape of what it finds. loadSettings() starts from the built-in
 * boards, adds those the file's groups describe, then reads each board's values, and last the
 * download and library settings. One SettingsReader serves the whole run: it picks the source of a
 * value and gathers the problems, so a bad value leaves its default in place and reading goes on.
 * The checks behind boardValueProblem() and boardBaseUrl() can also be called on their own,
 * without loading anything.
 */
#include "board/boardsettings.h"

#include "board/asciidigits.h"
#include "board/initext.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace kestrelpix {

namespace {

// Starts with a verb so that it reads well both alone after "<origin>: " and after the "it " that
// some messages put before it.
const QString kHostShape = QStringLiteral(
    "must be a host name with an optional port (\"example.org\", \"example.org:8443\") "
    "or an address starting with https:// or http://, with an optional path");

bool hasControlOrSpace(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Lets boardBaseUrl() set the message and return nothing in one statement. `error` may be null
// when the caller only wants to know whether the text parses.
std::optional<QUrl> fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// One place a value can come from, told in error texts so the user knows
// which one to fix.
struct Source {
    QString text;
    QString origin;
    ValueSource kind = ValueSource::Default;
};

class SettingsReader
{
public:
    SettingsReader(const QProcessEnvironment &env, const StoredValues &stored)
        : m_env(env)
        , m_stored(stored)
        , m_path(settingsFilePath(env))
    {
        // A file that does not exist is no error: m_ini stays null and the other sources are used.
        // Only a file that is there but cannot be read or parsed is reported.
        if (QFileInfo(m_path).isFile()) {
            m_ini = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
            if (m_ini->status() != QSettings::NoError)
                m_errors << QStringLiteral("the settings file %1 could not be read").arg(m_path);
        }
    }

    // The environment wins over the file, the file over what the program
    // stored; an empty value counts as unset.
    std::optional<Source> value(const QString &envName, const QString &iniKey) const
    {
        // Trimmed before the test, so a variable that holds only spaces counts as unset and the
        // file is asked next. An empty envName marks a value that has no variable.
        const QString fromEnv = envName.isEmpty() ? QString() : m_env.value(envName).trimmed();
        if (!fromEnv.isEmpty())
            return Source{fromEnv, envName, ValueSource::Environment};
        if (m_ini) {
            const QVariant v = m_ini->value(iniKey);
            // The INI reader splits unquoted values at commas.
            const QString fromIni = iniText(v).trimmed();
            if (!fromIni.isEmpty())
                return Source{fromIni, QStringLiteral("%1 in %2").arg(iniKey, m_path), ValueSource::SettingsFile};
        }
        const QString stored = m_stored.value(iniKey).trimmed();
        if (!stored.isEmpty())
            return Source{stored, QStringLiteral("the saved %1").arg(iniKey), ValueSource::Stored};
        return std::nullopt;
    }

    void addError(const Source &source, const QString &problem)
    {
        // Gives "KESTRELPIX_GELBOORU_HOST: is empty; ..." or "gelbooru/host in <path>: ...", so a
        // problem text has to read on from the origin and must not repeat the value.
        m_errors << QStringLiteral("%1: %2").arg(source.origin, problem);
    }

    QString errors() const { return m_errors.join(QStringLiteral("; ")); }

    // The file's groups of boards the user added, in the file's order of
    // groups (by name).
    QStringList addedBoardGroups() const
    {
        QStringList groups;
        if (!m_ini)
            return groups;
        for (const QString &group : m_ini->childGroups()) {
            if (group.startsWith(QStringLiteral("board.")))
                groups << group;
        }
        return groups;
    }

private:
    QProcessEnvironment m_env;
    StoredValues m_stored;
    QString m_path;
    std::unique_ptr<QSettings> m_ini;
    QStringList m_errors;
};

// Runs the real parser and keeps only its message, so the check and the later use of a host cannot
// disagree.
QString hostProblem(const QString &text)
{
    QString problem;
    boardBaseUrl(text, &problem);
    return problem;
}

// Keys and logins are never echoed in errors: only their shape is judged.
QString loginProblem(const QString &text)
{
    return hasControlOrSpace(text) ? QStringLiteral("must not contain spaces or control characters")
                                   : QString();
}

QString userIdProblem(const QString &text)
{
    return isAsciiDigits(text) ? QString() : QStringLiteral("must be the numeric user id");
}

// Spaces inside a key pass, unlike in a login; only control characters are refused.
QString apiKeyProblem(const QString &text)
{
    // The key travels in a query or a header: a line break would split it.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("must not contain control characters");
    }
    return {};
}

void readBoardValue(SettingsReader &reader, const QString &envName, const QString &key, QString *field,
                    QHash<QString, ValueOrigin> *origins)
{
    // The source is chosen before the value is judged. A bad variable is therefore reported and
    // the default stays, even when the file holds a usable value for the same key.
    const auto source = reader.value(envName, key);
    if (!source)
        return;
    const QString problem = boardValueProblem(key, source->text);
    if (!problem.isEmpty()) {
        reader.addError(*source, problem);
        return;
    }
    *field = source->text;
    // Noted only for a value that was accepted, so a key missing from origins means the default is
    // in use. Stored values get no place name, as ValueOrigin promises.
    origins->insert(key, ValueOrigin{source->kind,
                                     source->kind == ValueSource::Stored ? QString() : source->origin});
}

void readNumber(SettingsReader &reader, const QString &iniKey, int low, int high, int *field)
{
    const auto source = reader.value(QString(), iniKey);
    if (!source)
        return;
    bool ok = false;
    const int value = source->text.toInt(&ok);
    // toInt() alone would take a sign, so "+5" is refused by the digit check. A number too large
    // for int fails in toInt() and gets the same message as one out of range.
    if (ok && isAsciiDigits(source->text) && value >= low && value <= high)
        *field = value;
    else
        reader.addError(*source, QStringLiteral("must be a whole number from %1 to %2").arg(low).arg(high));
}

// Looks at the file's presence and permissions only; what it contains is not read here.
QString caFileProblem(const QString &text)
{
    const QFileInfo info(text);
    if (!info.isFile())
        return QStringLiteral("must name an existing certificate file (PEM)");
    if (!info.isReadable())
        return QStringLiteral("names a certificate file that cannot be read");
    return {};
}

// The CA file is not a board value the accounts dialog stores, so it has no
// origin to track: only the environment and the file give it.
void readCaFile(SettingsReader &reader, const QString &envName, const QString &iniKey, QString *field)
{
    const auto source = reader.value(envName, iniKey);
    if (!source)
        return;
    const QString problem = caFileProblem(source->text);
    if (problem.isEmpty())
        *field = source->text;
    else
        reader.addError(*source, problem);
}

} // namespace

std::optional<QUrl> boardBaseUrl(const QString &hostValue, QString *error)
{
    if (hostValue.isEmpty())
        return fail(error, QStringLiteral("is empty; it ") + kHostShape);
    if (hasControlOrSpace(hostValue))
        return fail(error, QStringLiteral("contains spaces or control characters; it ") + kHostShape);

    // The scheme has to be added before parsing: in "example.org:8443" QUrl would take
    // "example.org" for the scheme and "8443" for the path.
    const bool hasScheme = hostValue.contains(QStringLiteral("://"));
    const QUrl url(hasScheme ? hostValue : QStringLiteral("https://") + hostValue, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty())
        return fail(error, kHostShape);
    if (scheme != u"https" && scheme != u"http")
        return fail(error, QStringLiteral("names a scheme other than https or http; it ") + kHostShape);
    if (!url.userInfo().isEmpty())
        return fail(error, QStringLiteral("must not contain a user name or password; credentials have settings of their own"));
    if (url.hasQuery() || url.hasFragment())
        return fail(error, QStringLiteral("must not contain a query (?) or fragment (#); it ") + kHostShape);
    if (!hasScheme && !url.path().isEmpty())
        return fail(error, QStringLiteral("has a path but no scheme; write it as https://host/path"));

    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    QUrl base = url;
    base.setPath(path, QUrl::StrictMode);
    return base;
}

QString settingsFilePath(const QProcessEnvironment &env)
{
    const QString path = env.value(QStringLiteral("KESTRELPIX_CONFIG"));
    if (!path.isEmpty())
        return path;
    // The generic location does not include the application's name, so the folder is spelled out
    // here and does not change with the name the program runs under.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/kestrelpix/kestrelpix.ini");
}

QString boardValueProblem(const QString &key, const QString &value)
{
    // Only the part after the last slash decides, so "gelbooru/user_id" and "board.mine/user_id"
    // get the same check. A family whose userKey is a new name needs a branch here, or its user
    // values go unchecked.
    const QString field = key.section(u'/', -1);
    if (field == u"host")
        return hostProblem(value);
    if (field == u"user_id")
        return userIdProblem(value);
    if (field == u"login" || field == u"user")
        return loginProblem(value);
    if (field == u"api_key")
        return apiKeyProblem(value);
    return {};
}

namespace {

// The variable of one of a built-in board's values: KESTRELPIX_GELBOORU_HOST.
QString variableName(const Board &board, const QString &field)
{
    // Boards the user added have no variables; the empty name makes SettingsReader::value() skip
    // the environment.
    if (!board.builtIn)
        return {};
    return QStringLiteral("KESTRELPIX_") + board.group.toUpper() + u'_' + field.toUpper();
}

// The board's family and group must be set already: the family decides which user field and
// options are read, the group where they are looked up.
void readBoardValues(SettingsReader &reader, Board &board, QHash<QString, ValueOrigin> *origins)
{
    const QString userField = board.adapter().accountFields().userKey;
    readBoardValue(reader, variableName(board, QStringLiteral("host")), board.hostKey(), &board.host, origins);
    // Set even when no key is found, because BoardAccount::isSet() relies on it to accept a key
    // without a user.
    board.account.keyAlone = userField.isEmpty();
    if (!board.account.keyAlone)
        readBoardValue(reader, variableName(board, userField), board.userKey(), &board.account.user, origins);
    for (const BoardOption &option : board.adapter().boardOptions()) {
        const auto source = reader.value(QString(), board.settingKey(option.key));
        if (!source)
            continue;
        const QString problem = board.adapter().optionProblem(option.key, source->text);
        if (problem.isEmpty())
            board.options.insert(option.key, source->text);
        else
            reader.addError(*source, problem);
    }
    readBoardValue(reader, variableName(board, QStringLiteral("api_key")), board.apiKeyKey(), &board.account.apiKey,
                   origins);
    readCaFile(reader, variableName(board, QStringLiteral("ca_file")), board.settingKey(QStringLiteral("ca_file")),
               &board.caFile);
    // The lower bounds differ because 0 means different things: for last_page it is the unset
    // default and cannot be given, for tag_limit it means any number and the unset default is -1.
    readNumber(reader, board.settingKey(QStringLiteral("last_page")), 1, 1'000'000'000, &board.lastNumberedPage);
    readNumber(reader, board.settingKey(QStringLiteral("tag_limit")), 0, 1000, &board.tagLimit);
}

// A board the user added: its group names it, its family and its address;
// the rest has defaults.
std::optional<Board> readAddedBoard(SettingsReader &reader, const QString &group, const std::vector<Board> &known)
{
    const auto name = reader.value(QString(), group + QStringLiteral("/name"));
    const auto family = reader.value(QString(), group + QStringLiteral("/family"));
    if (!name) {
        // There is no value to blame when the name is missing, so the group itself stands in as
        // the source.
        reader.addError(Source{group, QStringLiteral("the group [%1]").arg(group), ValueSource::SettingsFile},
                        QStringLiteral("a board needs a name"));
        return std::nullopt;
    }
    // A well-known board needs nothing but its name: the rest are its defaults.
    const std::vector<Board> presets = knownBoards();
    // Built-in boards are passed over: they are in the list already and cannot serve as the
    // pattern for a second one.
    const auto preset = std::find_if(presets.cbegin(), presets.cend(),
                                     [&](const Board &board) { return !board.builtIn && board.isNamed(name->text); });
    // A family given in the file wins over the preset's. A family that is given but unknown is an
    // error, even when the name is that of a known board.
    const BoardFamily *adapter = family ? boardFamily(family->text)
                                 : preset != presets.cend() ? &preset->adapter()
                                                            : nullptr;
    if (!adapter) {
        reader.addError(family ? *family : *name, QStringLiteral("the family must be one of ")
                                                      + boardFamilyKeys().join(QStringLiteral(", ")));
        return std::nullopt;
    }
    const bool taken = std::any_of(known.cbegin(), known.cend(),
                                   [&](const Board &board) { return board.isNamed(name->text); });
    // The group must be the one the name leads to, so "yande.re" has to stand in [board.yande-re].
    // Values are kept by group, and this ties each group to its board's name.
    if (taken || boardGroup(name->text) != group) {
        reader.addError(*name, taken ? QStringLiteral("another board has this name")
                                     : QStringLiteral("the group of this board must be [%1]").arg(boardGroup(name->text)));
        return std::nullopt;
    }
    // The preset's address and defaults fit only its own family. "konachan" with family danbooru
    // starts from an empty Board and needs a host of its own.
    const bool samePreset = preset != presets.cend() && preset->family == adapter->key();
    Board board = samePreset ? *preset : Board{};
    board.name = name->text;
    board.family = adapter->key();
    board.group = group;
    if (!samePreset) {
        board.host.clear();
        board.pages = 1;
    }
    if (const auto folder = reader.value(QString(), group + QStringLiteral("/folder")))
        board.folder = folder->text;
    readNumber(reader, group + QStringLiteral("/pages"), 1, 1'000'000'000, &board.pages);
    // The upper bound is the family's page size, so the adapter has to be known by now. Host and
    // account are not read here; readBoardValues() does that for added and built-in boards alike.
    readNumber(reader, group + QStringLiteral("/limit"), 1, adapter->limits().maxPostsPerPage, &board.postsPerPage);
    return board;
}

} // namespace

const Board *Settings::board(const QString &name) const
{
    const auto found = std::find_if(boards.cbegin(), boards.cend(), [&](const Board &b) { return b.isNamed(name); });
    // Points into `boards`, so it is good only until that vector changes or the Settings object
    // goes away.
    return found == boards.cend() ? nullptr : &*found;
}

QString boardGroup(const QString &name)
{
    QString slug;
    for (const QChar c : name.trimmed().toLower()) {
        // Only ASCII letters and digits are kept, and a run of other characters gives a single
        // dash: "My  Board!" becomes "board.my-board-" and "Größe" becomes "board.gr-e".
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (plain)
            slug += c;
        else if (!slug.endsWith(u'-'))
            slug += u'-';
    }
    return QStringLiteral("board.") + slug;
}

QStringList storedValueKeys(const std::vector<Board> &boards)
{
    QStringList keys;
    for (const Board &board : boards) {
        keys << board.hostKey();
        // Families whose accounts are a key alone have an empty user key, which must not get into
        // the list.
        if (!board.userKey().isEmpty())
            keys << board.userKey();
        keys << board.apiKeyKey();
    }
    return keys;
}

bool isApiKeyKey(const QString &key)
{
    return key.endsWith(QStringLiteral("/api_key"));
}

namespace {

void readSwitch(SettingsReader &reader, const QString &key, bool *field)
{
    const auto value = reader.value(QString(), key);
    if (!value)
        return;
    // Case does not matter: "Yes" and "TRUE" both switch on. Any other word is reported and the
    // field keeps its default.
    const QString text = value->text.toLower();
    if (text == u"true" || text == u"yes" || text == u"1")
        *field = true;
    else if (text == u"false" || text == u"no" || text == u"0")
        *field = false;
    else
        reader.addError(*value, QStringLiteral("must be true or false"));
}

void readLibrary(SettingsReader &reader, LibrarySettings *library)
{
    readSwitch(reader, QStringLiteral("library/enabled"), &library->enabled);
    if (const auto path = reader.value(QStringLiteral("KESTRELPIX_LIBRARY"), QStringLiteral("library/path")))
        library->path = path->text;
    readSwitch(reader, QStringLiteral("library/links"), &library->links);
}

} // namespace

SettingsResult loadSettings(const QProcessEnvironment &env, const StoredValues &stored)
{
    SettingsReader reader(env, stored);
    SettingsResult result;
    // Already holds the built-in boards through the default of Settings::boards. Each accepted
    // board joins it before the next group is read, which is how a name used twice in the file is
    // noticed.
    std::vector<Board> &boards = result.settings.boards;
    for (const QString &group : reader.addedBoardGroups()) {
        if (auto added = readAddedBoard(reader, group, boards))
            boards.push_back(std::move(*added));
    }
    // Runs once the list is complete, as it takes references into the vector that a later
    // push_back could invalidate.
    for (Board &board : boards)
        readBoardValues(reader, board, &result.origins);
    // Checked only now because the address may come from the file, the stored values or a preset.
    // The built-in boards have theirs from the table.
    for (const Board &board : boards) {
        if (!board.builtIn && board.host.isEmpty())
            reader.addError(Source{board.name, QStringLiteral("the board %1").arg(board.name), ValueSource::SettingsFile},
                            QStringLiteral("needs an address (host)"));
    }

    DownloadSettings &downloads = result.settings.downloads;
    const auto readBounded = [&](const char *key, OptionBounds bounds, int *field) {
        readNumber(reader, QString::fromLatin1(key), bounds.low, bounds.high, field);
    };
    readBounded("downloads/jobs", DownloadSettings::jobsBounds, &downloads.jobs);
    readBounded("downloads/timeout", DownloadSettings::timeoutBounds, &downloads.timeoutSeconds);
    readBounded("downloads/retries", DownloadSettings::retriesBounds, &downloads.retries);
    readLibrary(reader, &result.settings.library);

    // The settings are returned even when there were errors, with defaults in place of the refused
    // values, so the caller has to look at ok().
    result.error = reader.errors();
    return result;
}

} // namespace kestrelpix
