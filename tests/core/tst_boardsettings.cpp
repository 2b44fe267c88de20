/*
 * Checks how a board's host setting becomes a base URL, and how loadSettings merges defaults,
 * saved values, an INI file and environment variables, ranked in that rising order. For the
 * table-driven tests a _data slot declares columns and fills rows, and the slot of the same name
 * runs once per row, fetching the columns by name. Those loading tests write their INI file to a
 * fresh temporary directory and pass a hand-built environment, so neither the real environment nor
 * the user's file plays a part. Refusals are judged by parts of their text, which must name the
 * setting without showing a key.
 */
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "board/boardsettings.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// Used as the API key and inside refused values, so that a search for it in the error text reveals
// a leak.
const QString kSecret = u"s3cr3t-key"_s;

// True when the whole text was accepted. The file is flushed and closed as it leaves scope, so it
// can be read once this returns.
bool writeFile(const QString &path, const QByteArray &text)
{
    // QFile does not create missing folders, and the default config path may lack its own.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class BoardSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void boardBaseUrl_data();
    void boardBaseUrl();
    void loadSettings_data();
    void loadSettings();
    void readsTheUsersConfigFileByDefault();
    void storedValuesRankBelowTheFileAndTheEnvironment_data();
    void storedValuesRankBelowTheFileAndTheEnvironment();
};

void BoardSettingsTest::boardBaseUrl_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("base"); // empty: refused
    // Compared with startsWith, so the real message may go on after these words.
    QTest::addColumn<QString>("why");  // the start of the refusal's words

    QTest::newRow("a host name is reached over HTTPS") << u"gelbooru.com"_s << u"https://gelbooru.com"_s << QString();
    QTest::newRow("a host name with a port") << u"booru.example:8443"_s << u"https://booru.example:8443"_s
                                             << QString();
    QTest::newRow("an HTTPS address with a path prefix loses its trailing slash")
        << u"https://example.org/booru/"_s << u"https://example.org/booru"_s << QString();
    QTest::newRow("an HTTP address with a port") << u"http://127.0.0.1:5000"_s << u"http://127.0.0.1:5000"_s
                                                 << QString();
    QTest::newRow("scheme and host are lower-cased") << u"HTTPS://Example.ORG"_s << u"https://example.org"_s
                                                     << QString();
    QTest::newRow("an IPv6 loopback address") << u"http://[::1]:8080/x"_s << u"http://[::1]:8080/x"_s << QString();
    // Shared end of several refusals. Where a row gives it alone, the message must begin with it,
    // with no more specific reason in front.
    const QString shape = u"must be a host name with an optional port"_s;
    QTest::newRow("an empty value is refused") << QString() << QString() << u"is empty; it "_s + shape;
    QTest::newRow("a space is refused") << u"gel booru.com"_s << QString()
                                        << u"contains spaces or control characters; it "_s + shape;
    // The line break must not be trimmed away quietly: the value is refused although the rest of
    // it is a good host name.
    QTest::newRow("a trailing line break is refused") << u"gelbooru.com\n"_s << QString()
                                                      << u"contains spaces or control characters; it "_s + shape;
    QTest::newRow("another scheme is refused") << u"ftp://example.org"_s << QString()
                                               << u"names a scheme other than https or http; it "_s + shape;
    // Unlike ftp above, this expects the general wording and not the one about schemes.
    QTest::newRow("a file address is refused") << u"file:///etc/passwd"_s << QString() << shape;
    QTest::newRow("a user name and password are refused")
        << u"https://me:pw@example.org"_s << QString()
        << u"must not contain a user name or password; credentials have settings of their own"_s;
    QTest::newRow("a query is refused") << u"https://example.org/?tags=x"_s << QString()
                                        << u"must not contain a query (?) or fragment (#); it "_s + shape;
    QTest::newRow("a fragment is refused") << u"https://example.org/#x"_s << QString()
                                           << u"must not contain a query (?) or fragment (#); it "_s + shape;
    QTest::newRow("a path without a scheme is refused")
        << u"example.org/booru"_s << QString() << u"has a path but no scheme; write it as https://host/path"_s;
    // By URL syntax "example.org" could be the scheme and "http" the path. The expected text is
    // nevertheless the general one, not the one about another scheme.
    QTest::newRow("a port that is not a number is refused") << u"example.org:http"_s << QString() << shape;
}

void BoardSettingsTest::boardBaseUrl()
{
    QFETCH(QString, value);
    QFETCH(QString, base);
    QFETCH(QString, why);
    QString error;
    // The qualification is needed: inside the class the plain name finds the test slot, which
    // hides the free function.
    const auto url = kestrelpix::boardBaseUrl(value, &error);
    QCOMPARE(url.has_value(), !base.isEmpty());
    if (url)
        QCOMPARE(QString::fromUtf8(url->toEncoded()), base);
    else
        QVERIFY2(error.startsWith(why), qPrintable(error));
}

void BoardSettingsTest::loadSettings_data()
{
    QTest::addColumn<QByteArray>("ini");       // empty: no file
    QTest::addColumn<QStringList>("env");      // NAME=value
    // Fields a row leaves out are not checked, so a row lists just those it is about.
    QTest::addColumn<QStringList>("expected"); // field=value
    // An empty list also demands that loading succeeds.
    QTest::addColumn<QStringList>("errors");   // parts the error text names

    // Each value differs from its default, for example jobs 12 against 6 and retries 0 against 3,
    // so a value that was not read shows up. The zero also tells a set value apart from an unset
    // one.
    const QByteArray fullIni = "[gelbooru]\nhost = https://gel.example/api\nuser_id = 42\napi_key = " + kSecret.toUtf8()
                               + "\n[danbooru]\nhost = dan.example:8443\nlogin = alice\napi_key = " + kSecret.toUtf8()
                               + "\n[downloads]\njobs = 12\ntimeout = 90\nretries = 0\n";

    // KESTRELPIX_CONFIG still names a path here, but no file is there; that must not count as an
    // error.
    QTest::newRow("without file or environment the defaults hold")
        << QByteArray() << QStringList()
        << QStringList{u"gelbooruHost=gelbooru.com"_s, u"danbooruHost=danbooru.donmai.us"_s, u"gelbooruUserId="_s,
                       u"gelbooruApiKey="_s, u"danbooruLogin="_s, u"danbooruApiKey="_s, u"jobs=6"_s,
                       u"timeout=30"_s, u"retries=3"_s}
        << QStringList();
    QTest::newRow("every value is read from the file")
        << fullIni << QStringList()
        << QStringList{u"gelbooruHost=https://gel.example/api"_s, u"gelbooruUserId=42"_s,
                       u"gelbooruApiKey="_s + kSecret, u"danbooruHost=dan.example:8443"_s, u"danbooruLogin=alice"_s,
                       u"danbooruApiKey="_s + kSecret, u"jobs=12"_s, u"timeout=90"_s, u"retries=0"_s}
        << QStringList();
    // The Danbooru host is set to its own default on purpose: it must still replace
    // dan.example:8443 from the file. No variable sets jobs, so the file's 12 stays.
    QTest::newRow("the environment wins over the file, value by value")
        << fullIni
        << QStringList{u"KESTRELPIX_GELBOORU_HOST=http://127.0.0.1:5000"_s, u"KESTRELPIX_DANBOORU_LOGIN=bob"_s,
                       u"KESTRELPIX_GELBOORU_USER_ID=7"_s, u"KESTRELPIX_GELBOORU_API_KEY=k1"_s,
                       u"KESTRELPIX_DANBOORU_HOST=danbooru.donmai.us"_s, u"KESTRELPIX_DANBOORU_API_KEY=k2"_s}
        << QStringList{u"gelbooruHost=http://127.0.0.1:5000"_s, u"gelbooruUserId=7"_s, u"gelbooruApiKey=k1"_s,
                       u"danbooruHost=danbooru.donmai.us"_s, u"danbooruLogin=bob"_s, u"danbooruApiKey=k2"_s,
                       u"jobs=12"_s}
        << QStringList();
    QTest::newRow("an empty environment value leaves the file's value")
        << fullIni << QStringList{u"KESTRELPIX_DANBOORU_LOGIN="_s}
        << QStringList{u"danbooruLogin=alice"_s} << QStringList();
    // QSettings' INI format turns an unquoted value with commas into a list, so a key like this
    // needs care to come back as one string.
    QTest::newRow("a value with commas is read whole")
        << QByteArray("[gelbooru]\napi_key = ab,cd,ef\n") << QStringList()
        << QStringList{u"gelbooruApiKey=ab,cd,ef"_s} << QStringList();
    // The error must name the source of the bad value: the variable here, the section and key for
    // a value from the file, as in the next row.
    QTest::newRow("a host of another form is refused and the default kept")
        << QByteArray() << QStringList{u"KESTRELPIX_GELBOORU_HOST=ftp://gel.example"_s}
        << QStringList{u"gelbooruHost=gelbooru.com"_s} << QStringList{u"KESTRELPIX_GELBOORU_HOST"_s};
    // The password part is kSecret, so the refusal must not quote the host it refuses.
    QTest::newRow("a host in the file is checked as well")
        << QByteArray("[danbooru]\nhost = https://alice:" + kSecret.toUtf8() + "@dan.example\n") << QStringList()
        << QStringList{u"danbooruHost=danbooru.donmai.us"_s} << QStringList{u"danbooru/host"_s};
    QTest::newRow("a user id that is not a number is refused")
        << QByteArray("[gelbooru]\nuser_id = alice\n") << QStringList()
        << QStringList{u"gelbooruUserId="_s} << QStringList{u"gelbooru/user_id"_s};
    // The value contains the text of kSecret, which lets the check at the end of the test catch an
    // error that quotes it.
    QTest::newRow("a login with a space is refused without being shown")
        << QByteArray() << QStringList{u"KESTRELPIX_DANBOORU_LOGIN=s3cr3t-key x"_s}
        << QStringList{u"danbooruLogin="_s} << QStringList{u"KESTRELPIX_DANBOORU_LOGIN"_s};
    // Jobs and retries are one above their upper limits, 33 against 32 and 11 against 10, and
    // timeout is one below the accepted 1. All three must be named in one error text, so loading
    // may not stop at the first refusal.
    QTest::newRow("download numbers outside their ranges are refused")
        << QByteArray("[downloads]\njobs = 33\ntimeout = 0\nretries = 11\n") << QStringList()
        << QStringList{u"jobs=6"_s, u"timeout=30"_s, u"retries=3"_s}
        << QStringList{u"downloads/jobs"_s, u"1 to 32"_s, u"downloads/timeout"_s, u"downloads/retries"_s,
                       u"0 to 10"_s};
    // +4 would be within the range for jobs; the sign alone gets it refused.
    QTest::newRow("download numbers must be plain digits")
        << QByteArray("[downloads]\njobs = +4\ntimeout = 1.5\nretries = two\n") << QStringList()
        << QStringList{u"jobs=6"_s, u"timeout=30"_s, u"retries=3"_s}
        << QStringList{u"downloads/jobs"_s, u"downloads/timeout"_s, u"downloads/retries"_s};
    QTest::newRow("the smallest download numbers are accepted")
        << QByteArray("[downloads]\njobs = 1\ntimeout = 1\nretries = 0\n") << QStringList()
        << QStringList{u"jobs=1"_s, u"timeout=1"_s, u"retries=0"_s} << QStringList();
    // {dir} stands for the temporary directory, whose path is not known until the test runs.
    // Gelbooru keeps ca.pem from the file, while Danbooru's variable replaces it with other.pem.
    QTest::newRow("certificate authority files are read per board, the environment winning")
        << QByteArray("[gelbooru]\nca_file = {dir}/ca.pem\n[danbooru]\nca_file = {dir}/ca.pem\n")
        << QStringList{u"KESTRELPIX_DANBOORU_CA_FILE={dir}/other.pem"_s}
        << QStringList{u"gelbooruCaFile={dir}/ca.pem"_s, u"danbooruCaFile={dir}/other.pem"_s} << QStringList();
    QTest::newRow("a certificate authority file that does not exist is refused")
        << QByteArray() << QStringList{u"KESTRELPIX_GELBOORU_CA_FILE={dir}/missing.pem"_s}
        << QStringList{u"gelbooruCaFile="_s} << QStringList{u"KESTRELPIX_GELBOORU_CA_FILE"_s};
}

void BoardSettingsTest::loadSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, env);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, errors);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both files must exist before loading, since a path to a missing one is refused. A lone
    // header line is enough for the rows that expect the paths to be accepted.
    QVERIFY(writeFile(dir.filePath(u"ca.pem"_s), "-----BEGIN CERTIFICATE-----\n"));
    QVERIFY(writeFile(dir.filePath(u"other.pem"_s), "-----BEGIN CERTIFICATE-----\n"));
    // Takes its text by value because replace() edits in place. It is applied to the file, the
    // environment and the expectations alike.
    const auto placed = [&](QString text) { return text.replace(u"{dir}"_s, dir.path()); };
    const QString path = dir.filePath(u"kestrelpix.ini"_s);
    if (!ini.isEmpty())
        QVERIFY(writeFile(path, placed(QString::fromUtf8(ini)).toUtf8()));
    // Starts out empty rather than as a copy of the process environment, so variables set on the
    // developer's machine cannot change a result.
    QProcessEnvironment environment;
    // Set even when no file was written; without it the loader would turn to the default location.
    environment.insert(u"KESTRELPIX_CONFIG"_s, path);
    // Splits at the first "=" and keeps later ones, so NAME=a=b gives the value a=b.
    for (const QString &entry : env)
        environment.insert(entry.section(u'=', 0, 0), placed(entry.section(u'=', 1)));

    const SettingsResult result = kestrelpix::loadSettings(environment);
    const Board &gelbooru = *result.settings.board(u"gelbooru"_s);
    const Board &danbooru = *result.settings.board(u"danbooru"_s);
    const DownloadSettings &downloads = result.settings.downloads;
    // Everything is held as text so that rows can state field=value. A new field named in a row
    // needs an entry here.
    const QHash<QString, QString> actual{
        {u"gelbooruHost"_s, gelbooru.host},            {u"gelbooruUserId"_s, gelbooru.account.user},
        {u"gelbooruApiKey"_s, gelbooru.account.apiKey}, {u"danbooruHost"_s, danbooru.host},
        {u"danbooruLogin"_s, danbooru.account.user},   {u"danbooruApiKey"_s, danbooru.account.apiKey},
        {u"jobs"_s, QString::number(downloads.jobs)},  {u"timeout"_s, QString::number(downloads.timeoutSeconds)},
        {u"retries"_s, QString::number(downloads.retries)},
        {u"gelbooruCaFile"_s, gelbooru.caFile},        {u"danbooruCaFile"_s, danbooru.caFile},
    };
    for (const QString &entry : expected) {
        const QString field = entry.section(u'=', 0, 0);
        // A misspelt field would otherwise read as an empty string and pass wherever the row
        // expects an empty value.
        QVERIFY2(actual.contains(field), qPrintable(field));
        QCOMPARE(actual.value(field), placed(entry.section(u'=', 1)));
    }

    // Ties success to the row in both directions: a row with error parts must fail to load
    // cleanly, and one without must not.
    QCOMPARE(result.ok(), errors.isEmpty());
    for (const QString &part : errors)
        QVERIFY2(result.error.contains(part), qPrintable(result.error));
    // Runs for each row, including those that load without an error.
    QVERIFY2(!result.error.contains(kSecret), "an error text shows a key");
    // Loading must neither create a missing file nor remove one that was there.
    QVERIFY2(QFileInfo(path).exists() == !ini.isEmpty(), "the settings file was written");
}

void BoardSettingsTest::readsTheUsersConfigFileByDefault()
{
    // Must come before the path is asked for, because test mode changes the folder that
    // writableLocation returns. It stays on for the slots that follow, which name their file
    // through KESTRELPIX_CONFIG.
    QStandardPaths::setTestModeEnabled(true);
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + u"/kestrelpix/kestrelpix.ini"_s;
    // The test-mode folder belongs to tests alone, never to the user.
    QVERIFY(writeFile(path, "[danbooru]\nlogin = carol\n"));
    // A failing QVERIFY or QCOMPARE returns from the function at once; the guard cleans up on that
    // way out too. rmdir removes the folder only if it is empty.
    const auto removeFile = qScopeGuard([&] {
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).path());
    });

    // With no KESTRELPIX_CONFIG in the empty environment, the loader has to find the file by
    // itself.
    const SettingsResult result = kestrelpix::loadSettings(QProcessEnvironment());
    QVERIFY(result.ok());
    // The name is capitalised here and lower-case in loadSettings(); both must find the board.
    QCOMPARE(result.settings.board(u"Danbooru"_s)->account.user, u"carol"_s);
}

void BoardSettingsTest::storedValuesRankBelowTheFileAndTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("ini");     // empty: no file
    QTest::addColumn<QString>("env");        // NAME=value, or empty
    QTest::addColumn<QString>("stored");     // the saved gelbooru/user_id
    QTest::addColumn<QString>("expected");   // the user id in use
    // Stored as a plain int; the test casts the origin's source the same way before comparing.
    QTest::addColumn<int>("source");         // ValueSource
    QTest::addColumn<QString>("where");      // part of the origin's text
    QTest::addColumn<QString>("error");      // part of the error, or empty

    QTest::newRow("a saved value is used when nothing else sets it")
        << QByteArray() << QString() << u"42"_s << u"42"_s << int(ValueSource::Stored) << QString() << QString();
    // File and saved value differ, 7 against 42, so the result shows which one was used; the
    // origin must also name the key in the file.
    QTest::newRow("the settings file wins over a saved value")
        << QByteArray("[gelbooru]\nuser_id = 7\n") << QString() << u"42"_s << u"7"_s
        << int(ValueSource::SettingsFile) << u"gelbooru/user_id in "_s << QString();
    QTest::newRow("the environment wins over a saved value")
        << QByteArray() << u"KESTRELPIX_GELBOORU_USER_ID=9"_s << u"42"_s << u"9"_s
        << int(ValueSource::Environment) << u"KESTRELPIX_GELBOORU_USER_ID"_s << QString();
    // The saved map still contains the key, with an empty text. That has to count as not set,
    // giving the origin Default.
    QTest::newRow("nothing set anywhere keeps the default")
        << QByteArray() << QString() << QString() << QString() << int(ValueSource::Default) << QString()
        << QString();
    // After the refusal the user id is empty and its origin is Default, not Stored: the origin
    // describes the value in use, not the one that was tried.
    QTest::newRow("a saved value of the wrong shape is refused and named as saved")
        << QByteArray() << QString() << u"alice"_s << QString() << int(ValueSource::Default) << QString()
        << u"the saved gelbooru/user_id"_s;
}

void BoardSettingsTest::storedValuesRankBelowTheFileAndTheEnvironment()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, env);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(int, source);
    QFETCH(QString, where);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"kestrelpix.ini"_s);
    if (!ini.isEmpty())
        QVERIFY(writeFile(path, ini));
    QProcessEnvironment environment;
    environment.insert(u"KESTRELPIX_CONFIG"_s, path);
    if (!env.isEmpty())
        environment.insert(env.section(u'=', 0, 0), env.section(u'=', 1));
    // A saved host and key travel along, and stay in use whatever the user id does.
    const StoredValues saved{{u"gelbooru/user_id"_s, stored},
                             {u"gelbooru/api_key"_s, kSecret},
                             {u"danbooru/host"_s, u"http://127.0.0.1:5000"_s}};

    const SettingsResult result = kestrelpix::loadSettings(environment, saved);
    const Board &gelbooru = *result.settings.board(u"Gelbooru"_s);
    QCOMPARE(gelbooru.account.user, expected);
    QCOMPARE(int(result.origin(gelbooru.userKey()).source), source);
    // An empty string is contained in any text, so rows with an empty "where" ask nothing about
    // it.
    QVERIFY(result.origin(gelbooru.userKey()).where.contains(where));
    // Ranking works value by value: a user id from the file or the environment, or a refused one,
    // must not push out the saved key of the same board.
    QCOMPARE(gelbooru.account.apiKey, kSecret);
    QCOMPARE(result.origin(gelbooru.apiKeyKey()).source, ValueSource::Stored);
    QCOMPARE(result.settings.board(u"Danbooru"_s)->host, u"http://127.0.0.1:5000"_s);
    // Only Danbooru's host was saved, so Gelbooru's must still be the default; this catches values
    // that cross from one board to the other.
    QCOMPARE(result.origin(gelbooru.hostKey()).source, ValueSource::Default);
    QCOMPARE(gelbooru.host, u"gelbooru.com"_s);
    // Needed beside the next check, which an empty "error" would pass whatever the text says.
    QCOMPARE(result.error.isEmpty(), error.isEmpty());
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QVERIFY2(!result.error.contains(kSecret), "an error text shows a key");
}

QTEST_GUILESS_MAIN(BoardSettingsTest)
#include "tst_boardsettings.moc"
