#pragma once

#include <QDialog>
#include <QPointer>
#include <QProcessEnvironment>

#include "accountstore.h"
#include "board/board.h"

#include <optional>
#include <vector>

class BoardEditor;
class QLabel;
class QListWidget;
class QPushButton;

// The boards of the service box: the built-in ones, then those the user
// added, which are added, changed and removed here. A board's values go to
// its group of the settings file, its API key to the saved accounts (the
// keyring, or the owner-only file where the user chose so).
class BoardsDialog : public QDialog
{
    Q_OBJECT

public:
    BoardsDialog(kestrelpix::AccountStore *store, const kestrelpix::StoredAccounts &current,
                 const QProcessEnvironment &env, QWidget *parent = nullptr);

    // The saved account values with the keys given here, kept or not, for
    // the window to use until the program ends.
    kestrelpix::StoredValues values() const { return m_values; }

private:
    void reload();
    void showButtons();
    const kestrelpix::Board *selected() const;
    void openEditor(const std::optional<kestrelpix::Board> &editing);
    // Writes the change: the settings group first, then the keys.
    void apply(const std::optional<kestrelpix::Board> &before, const std::optional<kestrelpix::Board> &after,
               const QString &apiKey);
    void saveKeys(const kestrelpix::StoredValues &values, const std::vector<kestrelpix::Board> &after);
    void finishSave(const kestrelpix::StoredValues &values, kestrelpix::SecretPlace place,
                    const std::vector<kestrelpix::Board> &after);
    void showProblem(const QString &text);

    kestrelpix::AccountStore *m_store;
    QProcessEnvironment m_env;
    QString m_settingsFile;
    kestrelpix::StoredValues m_values;
    kestrelpix::SecretPlace m_place;
    std::vector<kestrelpix::Board> m_boards; // in the list's order
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_problem = nullptr;
    QPointer<BoardEditor> m_editor;
    bool m_saving = false;
};
