/*
 * Saves an API key through the real keychain code and shows that the command line program can use
 * it. PrivateKeyring starts a D-Bus session bus and a gnome-keyring-daemon in a temporary home,
 * and initTestCase waits until a key can be written. The test then saves accounts, runs
 * kestrelpix-cli with the same settings path and looks at the key the test board received. Where
 * the daemons are missing or do not become usable, the tests are skipped.
 */
#include "testboards.h"
#include "accountstore.h"
#include "keychainsecretstore.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

const QString gelbooruKey = u"real-keyring-key-93d0"_s;

// A session bus and an unlocked keyring of the test's own, so that nothing
// here ever reaches the keyring of the person running the tests.
class PrivateKeyring
{
public:
    // Empty when both run; otherwise why they could not.
    QString start(const QString &home)
    {
        // Both programs are looked up before anything is started, so a machine without one of them
        // gets a reason to skip and no stray process.
        const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        const QString keyringDaemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (busDaemon.isEmpty())
            return u"dbus-daemon is not installed (Debian package dbus-daemon)"_s;
        if (keyringDaemon.isEmpty())
            return u"gnome-keyring-daemon is not installed (Debian package gnome-keyring)"_s;

        // Both daemons, and any service the bus starts on demand, live in the
        // test's own folders.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
        QDir().mkpath(home + u"/run"_s);
        // The runtime folder is for its owner alone, as the XDG rules ask of XDG_RUNTIME_DIR.
        QFile::setPermissions(home + u"/run"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        m_bus.setProcessEnvironment(env);
        // --nofork keeps the bus a direct child that the destructor can end, and --print-address=1
        // writes its address to stdout, where it is read below.
        m_bus.start(busDaemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000))
            return u"a private session bus could not be started"_s;
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty())
            return u"the private session bus told no address"_s;
        // Every D-Bus client of this process and of its children uses it from now on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // qputenv changes this process, but env is a copy taken earlier, so the keyring daemon has
        // to be given the address separately.
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(address));
        m_keyring.setProcessEnvironment(env);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --unlock makes the login keyring with this password, unlocked.
        m_keyring.start(keyringDaemon, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        if (!m_keyring.waitForStarted())
            return u"gnome-keyring-daemon could not be started"_s;
        m_keyring.write("test-password");
        // The daemon reads the password from its standard input up to the end, so the channel has
        // to be closed for the unlocking to go on.
        m_keyring.closeWriteChannel();
        return {};
    }

    ~PrivateKeyring()
    {
        // The keyring goes before the bus it is connected to. Each gets five seconds to end by
        // itself and is then killed; the last wait collects it, so that no QProcess is destroyed
        // while its program runs.
        for (QProcess *process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished();
        }
    }

private:
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace

class KeyringTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. A QSKIP here skips all of them, so a machine without a keyring
    // service reports skipped tests, not failed ones.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString problem = m_keyring.start(m_dir.filePath(u"home"_s));
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"No keyring service can run here: "_s + problem));

        // The keyring takes keys once the daemon has its name on the bus
        // and has made the login keyring; a read alone may succeed earlier.
        KeychainSecretStore store;
        // Shorter than the six seconds waited for an answer below, so a write that times out can
        // still report its own problem.
        store.setTimeLimit(5000);
        QString lastProblem;
        // Tries again for up to 20 seconds, each time with a real write, and keeps the last
        // problem for the skip message.
        const bool ready = QTest::qWaitFor([&] {
            std::optional<SecretResult> answer;
            store.write(u"readiness"_s, u"x"_s, [&](const SecretResult &result) { answer = result; });
            if (!QTest::qWaitFor([&] { return answer.has_value(); }, 6000))
                answer = SecretResult{SecretResult::Unavailable, {}, u"no answer"_s};
            lastProblem = answer->problem;
            return answer->outcome == SecretResult::Done;
        }, 20000);
        if (!ready)
            QSKIP(qPrintable(u"The private keyring did not become usable: "_s + lastProblem));
    }

    void keysSavedToTheKeyringReachTheCommandLine()
    {
        TestBoardOptions options;
        options.postCount = 3;
        // The board refuses a search without a key, so a successful run already shows that one was
        // sent.
        options.requireGelbooruKey = true;
        TestBoardThread board(options);

        const QString config = m_dir.filePath(u"config/kestrelpix.ini"_s);
        QProcessEnvironment env;
        env.insert(u"KESTRELPIX_CONFIG"_s, config);
        KeychainSecretStore keyring;
        AccountStore store(&keyring, AccountStore::filePathFor(env));
        std::optional<QString> saved;
        store.save({{settingKey::gelbooruHost, board.baseUrl()},
                    {settingKey::gelbooruUserId, u"4242"_s},
                    {settingKey::gelbooruApiKey, gelbooruKey}},
                   SecretPlace::Keyring, [&](const QString &problem) { saved = problem; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 20000);
        QCOMPARE(*saved, QString());
        // The key must not be in the accounts file, or the program could have read it there and
        // the keyring would go untested.
        QVERIFY(!readFile(store.filePath()).contains(gelbooruKey.toUtf8()));

        // The command line finds the key in the keyring and the board takes it.
        QProcessEnvironment cliEnv = QProcessEnvironment::systemEnvironment();
        // keys() returns a list of its own, so names can be removed from the environment during
        // the loop. A KESTRELPIX_ variable of the person running the tests could otherwise supply
        // the key.
        for (const QString &name : cliEnv.keys()) {
            if (name.startsWith(u"KESTRELPIX_"))
                cliEnv.remove(name);
        }
        cliEnv.insert(u"KESTRELPIX_CONFIG"_s, config);
        QProcess cli;
        cli.setProcessEnvironment(cliEnv);
        const QString out = m_dir.filePath(u"out"_s);
        // The child inherits the private bus address, which start() put into this process's
        // environment.
        cli.start(QStringLiteral(KESTRELPIX_CLI_PATH),
                  {u"--tags"_s, u"kestrel"_s, u"--pages"_s, u"1"_s, u"--out"_s, out});
        QVERIFY(cli.waitForFinished(60000));
        const QString errors = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(cli.exitCode() == 0, qPrintable(errors));
        QCOMPARE(folderEntries(out + u"/kestrel"_s).size(), 3);
        const auto requests = board->requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().queryValue(u"api_key"_s), gelbooruKey);
        QCOMPARE(requests.first().queryValue(u"user_id"_s), u"4242"_s);
    }

private:
    QTemporaryDir m_dir;
    // Declared after m_dir on purpose: members are destroyed in reverse order, so the daemons have
    // ended before the folder they live in is removed.
    PrivateKeyring m_keyring;
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
