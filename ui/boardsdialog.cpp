/*
 * Lists all boards and saves each addition, change or removal as soon as it is made. A change runs
 * from the editor through apply(), which writes the settings file, to saveKeys(), which settles
 * where the API keys may go, and to finishSave(), which stores them and reloads the list. The
 * store answers through callbacks, so the buttons stay off from saveKeys() until the last answer.
 * m_boards mirrors the rows of the list, and m_values holds the account values in use, saved or
 * not.
 */
#include "boardsdialog.h"

#include "boardeditor.h"

#include "board/addedboards.h"
#include "board/boardsettings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrelpix;

BoardsDialog::BoardsDialog(AccountStore *store, const StoredAccounts &current, const QProcessEnvironment &env,
                           QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_env(env)
    , m_settingsFile(settingsFilePath(env))
    , m_values(current.values)
    , m_place(current.secretPlace)
{
    setObjectName(QStringLiteral("boardsDialog"));
    setWindowTitle(tr("Boards"));
    setAccessibleName(tr("Boards"));
    setAccessibleDescription(tr("The boards the program searches: the built-in ones and those you added"));

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    layout->addLayout(row);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("boardList"));
    m_list->setAccessibleName(tr("Boards"));
    m_list->setAccessibleDescription(tr("Each board with its family and address"));
    row->addWidget(m_list, 1);

    auto *side = new QVBoxLayout;
    row->addLayout(side);
    const auto button = [this, side](const QString &text, const QString &name, const QString &description) {
        auto *made = new QPushButton(text, this);
        made->setObjectName(name);
        // Push buttons in a dialog are auto-default; Return could otherwise press Add, Edit or
        // Remove.
        made->setAutoDefault(false);
        made->setAccessibleDescription(description);
        side->addWidget(made);
        return made;
    };
    m_add = button(tr("&Add\u2026"), QStringLiteral("addButton"), tr("Adds a board"));
    m_edit = button(tr("&Edit\u2026"), QStringLiteral("editButton"),
                    tr("Changes the chosen board; the built-in boards are set in Board \u2192 Accounts\u2026"));
    m_remove = button(tr("&Remove"), QStringLiteral("removeButton"),
                      tr("Removes the chosen board and its saved key; the built-in boards stay"));
    side->addStretch(1);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setWordWrap(true);
    m_problem->setAccessibleDescription(tr("Why the last change was not saved"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("closeButton"));
    buttons->button(QDialogButtonBox::Close)->setAccessibleDescription(tr("Closes the window"));
    // Close has the reject role, but each change is saved when it is made, so there is nothing to
    // take back.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);

    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (const Board *board = selected())
            openEditor(*board);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Removal is a change with a board before and none after.
        if (const Board *board = selected(); board && !board->builtIn)
            apply(*board, std::nullopt, QString());
    });
    connect(m_list, &QListWidget::currentRowChanged, this, &BoardsDialog::showButtons);
    // click() does nothing on a disabled button, so activating a built-in board, or any board
    // during a save, opens no editor.
    connect(m_list, &QListWidget::itemActivated, m_edit, &QPushButton::click);
    setMinimumWidth(560);
    reload();
}

void BoardsDialog::reload()
{
    // Taken before m_boards is replaced, since selected() pairs the row with it, and kept by name,
    // since the rows may shift.
    const QString chosen = selected() ? selected()->name : QString();
    const SettingsResult settings = loadSettings(m_env, m_values);
    m_boards = settings.settings.boards;
    m_list->clear();
    for (const Board &board : m_boards) {
        // An address that gives no URL is shown as empty text.
        const QString host = boardBaseUrl(board.host).value_or(QUrl()).toDisplayString();
        m_list->addItem(tr("%1 \u2014 %2, %3").arg(board.name, board.adapter().displayName(), host));
    }
    const auto again = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                    [&](const Board &board) { return board.isNamed(chosen); });
    // A board that was removed or renamed is not found again, and the first row is chosen instead.
    m_list->setCurrentRow(again == m_boards.cend() ? 0 : int(again - m_boards.cbegin()));
    if (!settings.ok())
        showProblem(tr("A board in the settings file cannot be used: %1").arg(settings.error));
    // Needed even if the current row did not change: after a save the buttons have to come back
    // on.
    showButtons();
}

// The pointer leads into m_boards and holds only until the next reload(); null when no row is
// chosen. openEditor() and apply() are given copies.
const Board *BoardsDialog::selected() const
{
    const int row = m_list->currentRow();
    return row >= 0 && row < int(m_boards.size()) ? &m_boards[size_t(row)] : nullptr;
}

// Built-in boards can be neither edited nor removed here, and during a save not even Add is on, so
// two saves cannot overlap.
void BoardsDialog::showButtons()
{
    const Board *board = selected();
    const bool added = board && !board->builtIn;
    m_add->setEnabled(!m_saving);
    m_edit->setEnabled(added && !m_saving);
    m_remove->setEnabled(added && !m_saving);
}

void BoardsDialog::showProblem(const QString &text)
{
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

void BoardsDialog::openEditor(const std::optional<Board> &editing)
{
    std::vector<Board> others;
    for (const Board &board : m_boards) {
        // The board being edited is left out, or its own name would count as taken.
        if (!editing || !board.isNamed(editing->name))
            others.push_back(board);
    }
    // The key in use, from the saved accounts or one written by hand into
    // the board's group; kept, it moves out of the settings file.
    const QString key = editing ? editing->account.apiKey : QString();
    m_editor = new BoardEditor(std::move(others), editing, key, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    BoardEditor *editor = m_editor;
    // The lambda has its own copy of the old board, because m_boards may be replaced while the
    // editor is open. The editor can still be read here: delete-on-close takes effect later, from
    // the event loop.
    connect(editor, &QDialog::accepted, this,
            [this, editor, editing] { apply(editing, editor->board(), editor->apiKey()); });
    editor->open();
}

// Only `after` adds, only `before` removes, both change a board; one of them must be set. If the
// settings file cannot be written, the keys are left untouched.
void BoardsDialog::apply(const std::optional<Board> &before, const std::optional<Board> &after, const QString &apiKey)
{
    const QString problem = after ? saveAddedBoard(m_settingsFile, *after, before ? before->group : QString())
                                  : removeAddedBoard(m_settingsFile, before->group);
    if (!problem.isEmpty()) {
        showProblem(tr("Not saved: %1").arg(problem));
        return;
    }
    showProblem(QString());
    // Worked on as a copy; m_values follows in finishSave() once the store has answered.
    StoredValues values = m_values;
    // The old key goes first, as a new name stores it under another. With the key field emptied
    // nothing is put back, so the key is forgotten.
    if (before)
        values.remove(before->apiKeyKey());
    if (after && !apiKey.isEmpty())
        values.insert(after->apiKeyKey(), apiKey);
    // Read back from the file just written, with the new values, to get the boards as the program
    // will see them.
    std::vector<Board> boards = loadSettings(m_env, values).settings.boards;
    // The store forgets a removed or renamed board's key only while it
    // still knows the key's name.
    QStringList keys = AccountStore::keysFor(m_boards);
    // Renaming X to Y gives the store both key names: X's to forget and Y's to write. finishSave()
    // narrows this to the boards that remain.
    for (const QString &key : AccountStore::keysFor(boards)) {
        if (!keys.contains(key))
            keys << key;
    }
    m_store->setKeys(keys);
    saveKeys(values, boards);
}

void BoardsDialog::saveKeys(const StoredValues &values, const std::vector<Board> &after)
{
    m_saving = true;
    showButtons();
    // The dialog may be gone when the answer comes; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<BoardsDialog> self(this);
    m_store->checkKeyring([self, values, after](const QString &keyringProblem) {
        if (!self)
            return;
        // Other account values, such as user names, need no place for secrets. With no API key
        // among them the user is not asked, even without a keyring.
        const bool hasKeys = std::any_of(values.keyBegin(), values.keyEnd(), isApiKeyKey);
        if (keyringProblem.isEmpty())
            self->finishSave(values, SecretPlace::Keyring, after);
        else if (!hasKeys)
            self->finishSave(values, SecretPlace::Nowhere, after);
        else if (self->m_place == SecretPlace::AccountsFile)
            self->finishSave(values, SecretPlace::AccountsFile, after);
        else {
            // Never in a plain file without the user's word.
            QMessageBox question(QMessageBox::Question, tr("No keyring"),
                                 tr("The API keys cannot be kept in a keyring here: %1.\n\n"
                                    "Keep them in %2, which only you can read?")
                                     .arg(keyringProblem, QDir::toNativeSeparators(self->m_store->filePath())),
                                 QMessageBox::NoButton, self);
            QPushButton *keep = question.addButton(tr("Keep in that file"), QMessageBox::AcceptRole);
            QPushButton *skip = question.addButton(tr("Do not save the keys"), QMessageBox::RejectRole);
            // Return alone does not put keys into a file, and any end of the question other than
            // the keep button counts as not saving them.
            question.setDefaultButton(skip);
            question.exec();
            if (self)
                self->finishSave(values, question.clickedButton() == keep ? SecretPlace::AccountsFile
                                                                          : SecretPlace::Nowhere,
                                 after);
        }
    });
}

void BoardsDialog::finishSave(const StoredValues &values, SecretPlace place, const std::vector<Board> &after)
{
    QPointer<BoardsDialog> self(this);
    m_store->save(values, place, [self, values, place, after](const QString &problem) {
        if (!self)
            return;
        // Only after the save, when the store no longer needs the names of dropped keys.
        self->m_store->setBoards(after);
        // Keys the user chose not to save are still used until the program ends.
        self->m_values = values;
        self->m_place = place;
        // Cleared before reload(), which sets the buttons by it.
        self->m_saving = false;
        self->reload();
        // Set after reload(), whose own message would otherwise replace this one.
        if (!problem.isEmpty())
            self->showProblem(tr("The board was saved, its key not: %1").arg(problem));
    });
}
