#include "board/boardsettings.h"

#include "board/asciidigits.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

namespace kestrelpix {

namespace {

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
        const QString fromEnv = envName.isEmpty() ? QString() : m_env.value(envName).trimmed();
        if (!fromEnv.isEmpty())
            return Source{fromEnv, envName, ValueSource::Environment};
        if (m_ini) {
            const QVariant v = m_ini->value(iniKey);
            // The INI reader splits unquoted values at commas.
            const QString fromIni = (v.typeId() == QMetaType::QStringList
                                         ? v.toStringList().join(u',')
                                         : v.toString()).trimmed();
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
        m_errors << QStringLiteral("%1: %2").arg(source.origin, problem);
    }

    QString errors() const { return m_errors.join(QStringLiteral("; ")); }

private:
    QProcessEnvironment m_env;
    StoredValues m_stored;
    QString m_path;
    std::unique_ptr<QSettings> m_ini;
    QStringList m_errors;
};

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
    const auto source = reader.value(envName, key);
    if (!source)
        return;
    const QString problem = boardValueProblem(key, source->text);
    if (!problem.isEmpty()) {
        reader.addError(*source, problem);
        return;
    }
    *field = source->text;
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
    if (ok && isAsciiDigits(source->text) && value >= low && value <= high)
        *field = value;
    else
        reader.addError(*source, QStringLiteral("must be a whole number from %1 to %2").arg(low).arg(high));
}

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
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/kestrelpix/kestrelpix.ini");
}

QString boardValueProblem(const QString &key, const QString &value)
{
    if (key == settingKey::gelbooruHost || key == settingKey::danbooruHost)
        return hostProblem(value);
    if (key == settingKey::gelbooruUserId)
        return userIdProblem(value);
    if (key == settingKey::danbooruLogin)
        return loginProblem(value);
    if (key == settingKey::gelbooruApiKey || key == settingKey::danbooruApiKey)
        return apiKeyProblem(value);
    return {};
}

SettingsResult loadSettings(const QProcessEnvironment &env, const StoredValues &stored)
{
    SettingsReader reader(env, stored);
    SettingsResult result;
    BoardSettings &board = result.settings.board;
    DownloadSettings &downloads = result.settings.downloads;

    const struct {
        const char *envName;
        const QString &key;
        QString *field;
    } boardValues[] = {
        {"KESTRELPIX_GELBOORU_HOST", settingKey::gelbooruHost, &board.gelbooruHost},
        {"KESTRELPIX_GELBOORU_USER_ID", settingKey::gelbooruUserId, &board.gelbooruUserId},
        {"KESTRELPIX_GELBOORU_API_KEY", settingKey::gelbooruApiKey, &board.gelbooruApiKey},
        {"KESTRELPIX_DANBOORU_HOST", settingKey::danbooruHost, &board.danbooruHost},
        {"KESTRELPIX_DANBOORU_LOGIN", settingKey::danbooruLogin, &board.danbooruLogin},
        {"KESTRELPIX_DANBOORU_API_KEY", settingKey::danbooruApiKey, &board.danbooruApiKey},
    };
    for (const auto &value : boardValues)
        readBoardValue(reader, QString::fromLatin1(value.envName), value.key, value.field, &result.origins);

    readCaFile(reader, QStringLiteral("KESTRELPIX_GELBOORU_CA_FILE"), QStringLiteral("gelbooru/ca_file"),
               &board.gelbooruCaFile);
    readCaFile(reader, QStringLiteral("KESTRELPIX_DANBOORU_CA_FILE"), QStringLiteral("danbooru/ca_file"),
               &board.danbooruCaFile);

    readNumber(reader, QStringLiteral("downloads/jobs"), 1, 32, &downloads.jobs);
    readNumber(reader, QStringLiteral("downloads/timeout"), 1, 86400, &downloads.timeoutSeconds);
    readNumber(reader, QStringLiteral("downloads/retries"), 0, 10, &downloads.retries);

    result.error = reader.errors();
    return result;
}

} // namespace kestrelpix
