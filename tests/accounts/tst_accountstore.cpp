/*
 * Checks that AccountStore puts account values and API keys where the user chose and reads them
 * back from there. The keyring is a MemorySecretStore, so a test can look at its secrets, count
 * its requests or make it unavailable. load and save answer through callbacks, which loadNow and
 * saveNow turn into plain return values by running the event loop until the answer is there. The
 * tests share one temporary folder, and init removes the accounts file before each of them.
 */
#include "testboards.h"
#include "accountstore.h"
#include "memorysecretstore.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::MemorySecretStore;
using kestrelpix::testing::readFile;

namespace {

const QString gelbooruKey = u"gel-key-5f1c"_s;
const QString danbooruKey = u"dan-key-77ab"_s;

// Two boards with one key each, so a test can tell the two secrets from the four plain values.
const StoredValues everyValue{
    {settingKey::gelbooruHost, u"http://127.0.0.1:5000"_s},
    {settingKey::gelbooruUserId, u"4242"_s},
    {settingKey::gelbooruApiKey, gelbooruKey},
    {settingKey::danbooruHost, u"https://dan.example"_s},
    {settingKey::danbooruLogin, u"alice"_s},
    {settingKey::danbooruApiKey, danbooruKey},
};

// qFatal ends the whole run when no answer comes: a helper that returns a value cannot use
// QVERIFY, which returns nothing.
StoredAccounts loadNow(AccountStore &store)
{
    std::optional<StoredAccounts> loaded;
    store.load([&](const StoredAccounts &accounts) { loaded = accounts; });
    if (!QTest::qWaitFor([&] { return loaded.has_value(); }))
        qFatal("the accounts were never loaded");
    return *loaded;
}

// The text handed back is the problem the store reported; an empty one means the values were
// saved.
QString saveNow(AccountStore &store, const StoredValues &values, SecretPlace place)
{
    std::optional<QString> problem;
    store.save(values, place, [&](const QString &text) { problem = text; });
    if (!QTest::qWaitFor([&] { return problem.has_value(); }))
        qFatal("the accounts were never saved");
    return *problem;
}

// True when the group or others hold a read or write bit, so 0600 passes as private and 0640 does
// not.
bool othersMayRead(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    return (QFileInfo(path).permissions() & others) != 0;
}

} // namespace

class AccountStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and each data row. The folder outlives them all, so a
    // file left by the row before would otherwise be loaded by the next.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(u"config/kestrelpix-accounts.ini"_s);
        QFile::remove(m_path);
    }

    void theAccountsFileSitsBesideTheSettingsFile()
    {
        QProcessEnvironment env;
        env.insert(u"KESTRELPIX_CONFIG"_s, u"/home/u/profiles/work.ini"_s);
        QCOMPARE(AccountStore::filePathFor(env), u"/home/u/profiles/work-accounts.ini"_s);
    }

    void savedAccountsComeBack_data()
    {
        QTest::addColumn<SecretPlace>("place");
        QTest::addColumn<bool>("keysInFile");
        QTest::addColumn<bool>("keysInKeyring");

        // One row per place a key can go. The plain values are expected in the file in all three.
        QTest::newRow("keys in the keyring, the rest in the file") << SecretPlace::Keyring << false << true;
        QTest::newRow("keys in the file the user chose") << SecretPlace::AccountsFile << true << false;
        QTest::newRow("keys not saved at all") << SecretPlace::Nowhere << false << false;
    }

    void savedAccountsComeBack()
    {
        QFETCH(SecretPlace, place);
        QFETCH(bool, keysInFile);
        QFETCH(bool, keysInKeyring);

        // A file others may read, as an older copy or a careless hand left it.
        QDir().mkpath(QFileInfo(m_path).path());
        QFile loose(m_path);
        QVERIFY(loose.open(QIODevice::WriteOnly));
        loose.close();
        QVERIFY(loose.setPermissions(loose.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup));

        // The file above starts out readable by others, so the permission check after saving shows
        // that the store tightens a file it finds, not just one it creates.
        MemorySecretStore keyring;
        AccountStore store(&keyring, m_path);
        QCOMPARE(saveNow(store, everyValue, place), QString());

        const QByteArray text = readFile(m_path);
        QVERIFY2(text.contains("4242") && text.contains("alice") && text.contains("dan.example"), text.constData());
        QCOMPARE(text.contains(gelbooruKey.toUtf8()), keysInFile);
        QCOMPARE(text.contains(danbooruKey.toUtf8()), keysInFile);
        QVERIFY(!othersMayRead(m_path));
        const QStringList kept = keyring.secrets.values();
        QCOMPARE(kept.contains(gelbooruKey) && kept.contains(danbooruKey), keysInKeyring);
        // Together with the line above this rules out half a result: the keyring holds both keys
        // or nothing at all.
        QCOMPARE(kept.isEmpty(), !keysInKeyring);

        // A second store over a copy of the secrets has nothing in memory from the first, so what
        // it loads can have come from the file and the keyring alone.
        MemorySecretStore otherKeyring;
        otherKeyring.secrets = keyring.secrets;
        AccountStore reopened(&otherKeyring, m_path);
        const StoredAccounts loaded = loadNow(reopened);
        QCOMPARE(loaded.problem, QString());
        QCOMPARE(loaded.secretPlace, place);
        StoredValues expected = everyValue;
        // Keys that were saved nowhere are expected to be absent from the map, not present with an
        // empty value.
        if (place == SecretPlace::Nowhere) {
            expected.remove(settingKey::gelbooruApiKey);
            expected.remove(settingKey::danbooruApiKey);
        }
        QCOMPARE(loaded.values, expected);
    }

    void keysLeaveTheKeyringWhenTheyMoveToTheFile()
    {
        MemorySecretStore keyring;
        AccountStore store(&keyring, m_path);
        QCOMPARE(saveNow(store, everyValue, SecretPlace::Keyring), QString());
        // Two secrets, one for each API key; hosts, user id and login stay out of the keyring.
        QCOMPARE(keyring.secrets.size(), 2);
        QCOMPARE(saveNow(store, everyValue, SecretPlace::AccountsFile), QString());
        QVERIFY(keyring.secrets.isEmpty());
        QCOMPARE(loadNow(store).values, everyValue);
    }

    void aKeyringThatCannotBeUsed()
    {
        MemorySecretStore keyring;
        AccountStore store(&keyring, m_path);
        QCOMPARE(saveNow(store, everyValue, SecretPlace::Keyring), QString());
        // Taken while the keyring still works, to compare byte for byte after the failed save
        // below.
        const QByteArray before = readFile(m_path);

        keyring.available = false;
        std::optional<QString> probe;
        store.checkKeyring([&](const QString &problem) { probe = problem; });
        QTRY_VERIFY(probe.has_value());
        QCOMPARE(*probe, u"no keyring service is running"_s);

        // Saving fails as a whole and says so; what was saved stays.
        StoredValues changed = everyValue;
        changed.insert(settingKey::danbooruLogin, u"bob"_s);
        const QString problem = saveNow(store, changed, SecretPlace::Keyring);
        QVERIFY2(problem.contains(u"keyring"_s), qPrintable(problem));
        QCOMPARE(readFile(m_path), before);

        // Loading gives everything else, and why the keys are missing.
        const StoredAccounts loaded = loadNow(store);
        QVERIFY2(loaded.problem.contains(u"keyring"_s), qPrintable(loaded.problem));
        // Still "alice": the save that would have made it "bob" failed before the file was
        // touched.
        QCOMPARE(loaded.values.value(settingKey::danbooruLogin), u"alice"_s);
        QVERIFY(!loaded.values.contains(settingKey::gelbooruApiKey));
    }

    void nothingSavedNeedsNoKeyring()
    {
        MemorySecretStore keyring;
        AccountStore store(&keyring, m_path);
        const StoredAccounts loaded = loadNow(store);
        QVERIFY(loaded.values.isEmpty());
        QCOMPARE(loaded.problem, QString());
        // Without saved accounts there is no key to look for, so loading must not ask the keyring,
        // which on a desktop could bring up a prompt.
        QCOMPARE(keyring.requests, 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(AccountStoreTest)
#include "tst_accountstore.moc"
