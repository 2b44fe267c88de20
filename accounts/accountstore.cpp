/*
 * Keeps the board accounts in an INI file, and the API keys in that file, in the keyring or
 * nowhere, as a marker in the file says. load reads the file first and asks the keyring only when
 * the marker names it. save goes the other way: keyring first, then the file, and keys that moved
 * out of the keyring are removed from it last. Keyring answers arrive through callbacks, so
 * readKeys and runInTurn start each request from the answer to the one before. readStoredAccounts
 * makes a blocking call of this with a local event loop.
 */
#include "accountstore.h"

#include "keychainsecretstore.h"

#include "board/initext.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <memory>
#include <optional>

namespace kestrelpix {

namespace {

const QString placeKey = QStringLiteral("keys/place");

QString placeName(SecretPlace place)
{
    switch (place) {
    case SecretPlace::Keyring:
        return QStringLiteral("keyring");
    case SecretPlace::AccountsFile:
        return QStringLiteral("file");
    case SecretPlace::Nowhere:
        break;
    }
    return QStringLiteral("none");
}

// An unknown or empty name gives Nowhere, and load then reads no API keys at all. The names must
// match those in placeName, or keys saved earlier would no longer be found.
SecretPlace placeFromName(const QString &name)
{
    if (name == u"keyring")
        return SecretPlace::Keyring;
    if (name == u"file")
        return SecretPlace::AccountsFile;
    return SecretPlace::Nowhere;
}

QString textValue(const QSettings &settings, const QString &key)
{
    return iniText(settings.value(key)).trimmed();
}

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file exists with owner-only permissions before any value is written,
// so no key is ever readable by others, not even for a moment: the settings
// writer replaces the file by a new one with the old one's permissions.
bool prepareOwnerOnlyFile(const QString &path, QString *problem)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *problem = AccountStore::tr("the folder %1 could not be made").arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    QFile file(path);
    if (!info.exists()) {
        // NewOnly makes the open fail if the file has appeared since info looked, instead of
        // emptying it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
            *problem = file.errorString();
            return false;
        }
        file.close();
    }
    // A file that was already there may have wider permissions, so they are narrowed here before
    // writeFile puts any value in it.
    if (!file.setPermissions(ownerOnly)) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

} // namespace

AccountStore::AccountStore(SecretStore *keyring, const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_keyring(keyring)
    , m_filePath(filePath)
    , m_keys(keysFor(builtInBoards()))
{
}

QString AccountStore::filePathFor(const QProcessEnvironment &env)
{
    const QFileInfo settings(settingsFilePath(env));
    // Only the last suffix is dropped: settings in my.conf.ini give my.conf-accounts.ini in the
    // same folder.
    return settings.absoluteDir().filePath(settings.completeBaseName() + QStringLiteral("-accounts.ini"));
}

bool AccountStore::isSecretKey(const QString &key)
{
    return isApiKeyKey(key);
}

QStringList AccountStore::keysFor(const std::vector<Board> &boards)
{
    QStringList keys;
    for (const Board &board : boards) {
        if (board.builtIn)
            keys << storedValueKeys({board});
        else
            keys << board.apiKeyKey();
    }
    return keys;
}

// Keeps the order of keys(), which readKeys relies on when it walks this list by index.
QStringList AccountStore::secretKeys() const
{
    QStringList secrets = keys();
    secrets.removeIf([](const QString &key) { return !isSecretKey(key); });
    return secrets;
}

QString AccountStore::keyringKey(const QString &key) const
{
    // Each accounts file has keys of its own, as a second configuration
    // named by KESTRELPIX_CONFIG has accounts of its own.
    return QFileInfo(m_filePath).absoluteFilePath() + u':' + key;
}

SecretPlace AccountStore::placeInFile() const
{
    if (!QFileInfo(m_filePath).isFile())
        return SecretPlace::Nowhere;
    const QSettings file(m_filePath, QSettings::IniFormat);
    return placeFromName(textValue(file, placeKey));
}

void AccountStore::load(const std::function<void(const StoredAccounts &)> &done)
{
    StoredAccounts accounts;
    if (!QFileInfo(m_filePath).isFile()) {
        done(accounts);
        return;
    }
    const QSettings file(m_filePath, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        accounts.problem = tr("the saved accounts in %1 could not be read").arg(QDir::toNativeSeparators(m_filePath));
        done(accounts);
        return;
    }
    accounts.secretPlace = placeFromName(textValue(file, placeKey));
    for (const QString &key : keys()) {
        // A key found in the file counts only when the marker names the file; with any other place
        // it is passed over.
        if (isSecretKey(key) && accounts.secretPlace != SecretPlace::AccountsFile)
            continue;
        const QString value = textValue(file, key);
        if (!value.isEmpty())
            accounts.values.insert(key, value);
    }
    if (accounts.secretPlace != SecretPlace::Keyring) {
        done(accounts);
        return;
    }

    readKeys(accounts, 0, done);
}

// Calls itself from each answer with the next index, carrying the values gathered so far by copy.
// The list of keys is built anew at every step, so the keys must stay the same until done has run.
void AccountStore::readKeys(StoredAccounts accounts, int index, const std::function<void(const StoredAccounts &)> &done)
{
    // The keys one after the other; the first failure ends the reading.
    const QStringList secretKeys = this->secretKeys();
    if (index >= secretKeys.size()) {
        done(accounts);
        return;
    }
    const QString key = secretKeys[index];
    QPointer<AccountStore> self(this);
    m_keyring->read(keyringKey(key), [self, accounts, index, key, done](const SecretResult &result) mutable {
        // The store does not own the keyring, which may answer after the store is gone; done is
        // then not called.
        if (!self)
            return;
        // Missing is no failure: that key is simply left out of the values. On Unavailable, done
        // still gets what was read before, together with the problem.
        if (result.outcome == SecretResult::Unavailable) {
            accounts.problem = tr("the saved API keys could not be read from the keyring: %1").arg(result.problem);
            done(accounts);
            return;
        }
        if (result.outcome == SecretResult::Done && !result.value.isEmpty())
            accounts.values.insert(key, result.value);
        self->readKeys(accounts, index + 1, done);
    });
}

void AccountStore::save(const StoredValues &values, SecretPlace place, const std::function<void(const QString &)> &done)
{
    // Must be read before writeFile replaces the marker, as it decides later whether old keyring
    // entries have to go.
    const SecretPlace before = placeInFile();
    std::vector<KeyringStep> steps;
    if (place == SecretPlace::Keyring) {
        for (const QString &key : secretKeys()) {
            const QString value = values.value(key).trimmed();
            // An empty value becomes a removal, so clearing a key in the window also clears it in
            // the keyring.
            steps.push_back(KeyringStep{!value.isEmpty(), keyringKey(key), value, false});
        }
    }
    QPointer<AccountStore> self(this);
    runInTurn(std::move(steps), [self, values, place, before, done](const QString &keyringProblem) {
        if (!self)
            return;
        // The file has not been touched yet at this point, so after a keyring failure it still
        // holds the earlier values and marker.
        if (!keyringProblem.isEmpty()) {
            done(tr("the keyring could not keep the API keys: %1").arg(keyringProblem));
            return;
        }
        QString fileProblem;
        if (!self->writeFile(values, place, &fileProblem)) {
            done(tr("the accounts could not be saved in %1: %2")
                     .arg(QDir::toNativeSeparators(self->m_filePath), fileProblem));
            return;
        }
        // Removal is needed only on a move away: from Keyring to AccountsFile or Nowhere it runs,
        // from Nowhere to AccountsFile it does not.
        if (before != SecretPlace::Keyring || place == SecretPlace::Keyring) {
            done(QString());
            return;
        }
        // Keys moved out of the keyring are not left behind in it.
        std::vector<KeyringStep> removals;
        for (const QString &key : self->secretKeys())
            removals.push_back(KeyringStep{false, self->keyringKey(key), QString(), true});
        // The accounts are saved by now, so a keyring that cannot be reached for the removals does
        // not turn the result into a failure.
        self->runInTurn(std::move(removals), [done](const QString &) { done(QString()); });
    });
}

void AccountStore::checkKeyring(const std::function<void(const QString &)> &done)
{
    // A Missing answer proves that the keyring works, so nothing needs to be stored under this
    // key.
    m_keyring->read(keyringKey(QStringLiteral("probe")), [done](const SecretResult &result) {
        done(result.outcome == SecretResult::Unavailable ? result.problem : QString());
    });
}

bool AccountStore::writeFile(const StoredValues &values, SecretPlace place, QString *problem) const
{
    if (!prepareOwnerOnlyFile(m_filePath, problem))
        return false;
    QSettings file(m_filePath, QSettings::IniFormat);
    // Old entries go first, so a value that is now empty does not survive from the last save.
    file.clear();
    for (const QString &key : keys()) {
        const QString value = values.value(key).trimmed();
        if (value.isEmpty() || (isSecretKey(key) && place != SecretPlace::AccountsFile))
            continue;
        file.setValue(key, value);
    }
    file.setValue(placeKey, placeName(place));
    // setValue alone does not write to disk; sync does, and only then does status tell whether it
    // worked.
    file.sync();
    if (file.status() != QSettings::NoError) {
        *problem = tr("the file could not be written");
        return false;
    }
    return true;
}

// Takes the first step off the list and hands the rest to the callback. Unavailable ends the run
// unless the step has mayFail; Missing does not, so removing an absent key is fine. Steps already
// carried out are not undone.
void AccountStore::runInTurn(std::vector<KeyringStep> steps, const std::function<void(const QString &)> &done)
{
    if (steps.empty()) {
        done(QString());
        return;
    }
    const KeyringStep step = steps.front();
    steps.erase(steps.begin());
    QPointer<AccountStore> self(this);
    auto next = [self, steps = std::move(steps), done, step](const SecretResult &result) {
        if (!self)
            return;
        if (result.outcome == SecretResult::Unavailable && !step.mayFail) {
            done(result.problem);
            return;
        }
        self->runInTurn(steps, done);
    };
    if (step.write)
        m_keyring->write(step.key, step.value, next);
    else
        m_keyring->remove(step.key, next);
}

StoredAccounts readStoredAccounts(const QProcessEnvironment &env)
{
    KeychainSecretStore keyring;
    // The limit holds for each request, but the first one that times out ends the reading, so a
    // silent keyring costs 30 s in all and not 30 s per key.
    keyring.setTimeLimit(30 * 1000);
    AccountStore store(&keyring, AccountStore::filePathFor(env));
    // The keys of the boards the user added are read as well; a settings
    // file with a fault still names the boards it could read.
    store.setBoards(loadSettings(env).settings.boards);
    std::optional<StoredAccounts> accounts;
    QEventLoop loop;
    store.load([&](const StoredAccounts &loaded) {
        accounts = loaded;
        loop.quit();
    });
    // load may already have called done, and a quit before exec has no effect, so entering the
    // loop then would wait forever.
    if (!accounts)
        loop.exec();
    return *accounts;
}

} // namespace kestrelpix
