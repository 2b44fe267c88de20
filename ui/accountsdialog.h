#pragma once

#include <QDialog>

#include <deque>
#include <QHash>
#include <QProcessEnvironment>

#include "accountstore.h"
#include "engine/accountblacklist.h"
#include "engine/accountcheck.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The board accounts: each board's host and account, where each value in
// use comes from, a check against the board, and saving with the API keys
// in the keyring (or, where there is none and the user agrees, in an
// owner-only file). Boards that keep a blacklist for the account offer to
// import it into their own blacklist in the settings file.
class AccountsDialog : public QDialog
{
    Q_OBJECT

public:
    // settingsFile: where the blacklists are kept.
    AccountsDialog(kestrelpix::AccountStore *store, const kestrelpix::StoredAccounts &current,
                   const QProcessEnvironment &env, const QString &settingsFile, QWidget *parent = nullptr);

    // What the fields hold; after a save, the values the window should use
    // from now on (keys the user chose not to save included, for this run).
    kestrelpix::StoredValues values() const;

private:
    struct BoardEntry {
        kestrelpix::Board board;
        QPushButton *test = nullptr;
        QLabel *result = nullptr;
        kestrelpix::AccountCheck *check = nullptr;
    };

    struct ImportEntry {
        QString board;
        QPushButton *button = nullptr;
        QLabel *result = nullptr;
        kestrelpix::AccountBlacklistFetch *fetch = nullptr;
    };

    QWidget *makeImportBox(const std::vector<kestrelpix::Board> &boards);
    void importBlacklist(ImportEntry *entry);
    void blacklistArrived(ImportEntry *entry, const kestrelpix::Board &board,
                          const kestrelpix::AccountBlacklist &blacklist);
    QWidget *makeBoardBox(const kestrelpix::Board &board, int position);
    void addField(class QGridLayout *grid, int row, const QString &key, const QString &caption,
                  const QString &accessibleName, const QString &description, bool secret);
    void showSources();
    void fitText();
    void onKeyringChecked(const QString &problem);
    void showStorage();
    void test(BoardEntry *entry);
    void save();
    void finishSave(kestrelpix::SecretPlace place);
    bool fieldsAreUsable();

    kestrelpix::AccountStore *m_store;
    QProcessEnvironment m_env;
    // Saved values this window does not show (the keys of the boards the
    // user added), saved again unchanged.
    kestrelpix::StoredValues m_kept;
    QHash<QString, QLineEdit *> m_fields;   // by settingKey
    QHash<QString, QLabel *> m_sources;     // by settingKey
    std::deque<BoardEntry> m_boards; // one per box; they stay where they are
    std::deque<ImportEntry> m_imports; // one per board that keeps a blacklist
    QString m_settingsFile;
    QLabel *m_storage = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_save = nullptr;
    bool m_keyringChecked = false;
    QString m_keyringProblem;
};
