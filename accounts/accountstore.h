#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "board/boardsettings.h"
#include "secretstore.h"

#include <functional>
#include <vector>

namespace kestrelpix {

// Where the saved API keys are.
enum class SecretPlace {
    Nowhere,      // not saved
    Keyring,      // in the system keyring
    AccountsFile, // in the accounts file, which only its owner may read
};

struct StoredAccounts {
    StoredValues values;     // by settingKey; the API keys only where they could be read
    SecretPlace secretPlace = SecretPlace::Nowhere;
    QString problem;         // plain words: why saved values could not all be read
};

// The board accounts saved from the window. The built-in boards' hosts and
// users go to a file of the program's own beside the settings file; the API
// keys of every board go to the keyring, or, only where the user chose so, to
// that same file with owner-only permissions.
class AccountStore : public QObject
{
    Q_OBJECT

public:
    AccountStore(SecretStore *keyring, const QString &filePath, QObject *parent = nullptr);

    // "<settings file's folder>/<its name>-accounts.ini".
    static QString filePathFor(const QProcessEnvironment &env);
    static bool isSecretKey(const QString &key);
    // What is kept for these boards: host, user and key of the built-in
    // ones, the key alone of those the user added (the rest of theirs is in
    // their settings group).
    static QStringList keysFor(const std::vector<Board> &boards);
    QStringList keys() const { return m_keys; }
    QStringList secretKeys() const;
    // The boards whose values are read and saved; the built-in ones until set.
    void setBoards(const std::vector<Board> &boards) { m_keys = keysFor(boards); }
    void setKeys(const QStringList &keys) { m_keys = keys; }

    QString filePath() const { return m_filePath; }

    // done may run before load returns when the keyring is not needed.
    void load(const std::function<void(const StoredAccounts &)> &done);
    // Replaces what is saved; empty values are dropped. The API keys go to
    // place. done gets an empty text when all went well, else why not.
    void save(const StoredValues &values, SecretPlace place, const std::function<void(const QString &)> &done);
    // Whether the keyring can be used at all; done gets an empty text if so.
    void checkKeyring(const std::function<void(const QString &)> &done);

private:
    struct KeyringStep {
        bool write = false;
        QString key;
        QString value;
        bool mayFail = false;
    };

    QString keyringKey(const QString &key) const;
    SecretPlace placeInFile() const;
    bool writeFile(const StoredValues &values, SecretPlace place, QString *problem) const;
    void readKeys(StoredAccounts accounts, int index, const std::function<void(const StoredAccounts &)> &done);
    void runInTurn(std::vector<KeyringStep> steps, const std::function<void(const QString &)> &done);

    SecretStore *m_keyring;
    QString m_filePath;
    QStringList m_keys;
};

// The saved accounts for the command line, waiting for the keyring when
// the keys are kept there.
StoredAccounts readStoredAccounts(const QProcessEnvironment &env);

} // namespace kestrelpix
