/*
 * Lets the user edit, try out and save the hosts and accounts of the built-in boards, and import
 * the blacklists that boards keep for an account. What is typed lives only in the line edits:
 * values() lays it over the kept values, and the source labels, tests, imports and saving start
 * from there. The boxes are built before the fields are filled, as the filling walks m_fields.
 * Saving waits for the keyring check, whose answer decides where API keys can go. Network and
 * store answers arrive later, by signal or callback, and end in a label or in closing the window.
 */
#include "accountsdialog.h"

#include "board/listingurl.h"
#include "search/blacklists.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrelpix;

namespace {

// Only host keys can match, so a user or API key yields an empty string. showSources() relies on
// that to tell "the default" from "Not set."
QString defaultHost(const QString &key)
{
    for (const Board &board : builtInBoards()) {
        if (key == board.hostKey())
            return board.host;
    }
    return {};
}

QString capitalized(const QString &text)
{
    // The empty case must be caught first, since at(0) needs at least one character.
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

// The first boxes keep apart the keys that jump to their fields.
QString caption(const QString &text, int position, qsizetype first, qsizetype second)
{
    // For "Host" with offsets 0 and 1, the first box shows "&Host" and the second "H&ost"; for
    // "API key" the offsets 4 and 5 give "API &key" and "API k&ey". From the third box on, the
    // text has no mnemonic.
    if (position > 1)
        return text;
    QString withMnemonic = text;
    return withMnemonic.insert(position == 0 ? first : second, u'&');
}

} // namespace

// The store is held as a plain pointer and used up to the last save, so it must outlive the
// dialog. The accounts in current are read only here: their values go into the fields or m_kept,
// their problem into the problem label.
AccountsDialog::AccountsDialog(AccountStore *store, const StoredAccounts &current, const QProcessEnvironment &env,
                               const QString &settingsFile, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_env(env)
    , m_settingsFile(settingsFile)
{
    setObjectName(QStringLiteral("accountsDialog"));
    setWindowTitle(tr("Board accounts"));
    setAccessibleName(tr("Board accounts"));
    setAccessibleDescription(tr("The host and account of each board, where each value in use comes from, "
                                "and where the API keys are kept"));

    auto *layout = new QVBoxLayout(this);
    // Loaded without field values, so an error here concerns something set outside the window. The
    // boards it returns decide which boxes are built.
    const SettingsResult outside = loadSettings(m_env);
    if (!outside.ok()) {
        auto *warning = new QLabel(tr("A value set outside this window cannot be used: %1").arg(outside.error), this);
        warning->setObjectName(QStringLiteral("outsideProblemLabel"));
        warning->setWordWrap(true);
        layout->addWidget(warning);
    }
    int position = 0;
    // Only boards that get a box advance position, so the mnemonics go to the first two boxes
    // shown, wherever other boards stand in the list. Values of boards without a box stay in
    // m_kept.
    for (const Board &board : outside.settings.boards) {
        if (board.builtIn)
            layout->addWidget(makeBoardBox(board, position++));
    }
    if (QWidget *imports = makeImportBox(outside.settings.boards))
        layout->addWidget(imports);

    // The labels that report are read as their text: an accessible name
    // would replace it, and a screen reader would hear only the caption.
    m_storage = new QLabel(this);
    m_storage->setObjectName(QStringLiteral("storageLabel"));
    m_storage->setWordWrap(true);
    m_storage->setAccessibleDescription(tr("Where the accounts are saved"));
    layout->addWidget(m_storage);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setWordWrap(true);
    m_problem->setAccessibleDescription(tr("Why the accounts were not saved"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = buttons->button(QDialogButtonBox::Save);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setAccessibleDescription(tr("Saves the hosts and accounts and closes the window"));
    m_save->setEnabled(false); // until the keyring has answered
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleDescription(tr("Closes the window without saving"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AccountsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    m_kept = current.values;
    // A key with a field must leave m_kept, or emptying the field would bring its old value back
    // through values(). The signal is connected after setText(), so filling the fields does not
    // run showSources() for each one; the call after the loop does it once.
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        m_kept.remove(it.key());
        it.value()->setText(current.values.value(it.key()));
        connect(it.value(), &QLineEdit::textChanged, this, &AccountsDialog::showSources);
    }
    showSources();
    showStorage();
    if (!current.problem.isEmpty()) {
        m_problem->setText(current.problem);
        m_problem->show();
    }
    setMinimumWidth(760);
    // The callback is not tied to a receiver object, so the QPointer keeps a late answer from
    // touching a deleted dialog. The check starts last, so that even an immediate answer finds the
    // save button and the storage label in place.
    QPointer<AccountsDialog> self(this);
    m_store->checkKeyring([self](const QString &problem) {
        if (self)
            self->onKeyringChecked(problem);
    });
}

// Builds one board's box and registers its parts: the fields through addField() on rows 0 to 2,
// the test button and its result on row 3. position only chooses the mnemonics.
QWidget *AccountsDialog::makeBoardBox(const Board &shown, int position)
{
    const QString board = shown.name;
    const AccountFields fields = shown.adapter().accountFields();
    auto *box = new QGroupBox(board, this);
    box->setObjectName(board.toLower() + QStringLiteral("Box"));
    auto *grid = new QGridLayout(box);
    addField(grid, 0, shown.hostKey(), caption(tr("Host"), position, 0, 1), tr("%1 host").arg(board),
             tr("Host name or address of the %1 board").arg(board), false);
    // A board without a user key gets no field here, and row 1 stays unused; the API key keeps row
    // 2 either way.
    if (!shown.userKey().isEmpty()) {
        addField(grid, 1, shown.userKey(), caption(capitalized(fields.userLabel), position, 0, 0),
                 tr("%1 %2").arg(board, fields.userLabel), fields.userHint.arg(board), false);
    }
    addField(grid, 2, shown.apiKeyKey(), caption(tr("API key"), position, 4, 5),
             tr("%1 API key").arg(board), fields.keyHint.arg(board), true);

    // The lambdas below keep a pointer to this entry. A deque leaves references to its elements
    // valid when more are added at the end, which a vector would not; entries must not be erased
    // while the dialog lives.
    m_boards.push_back(BoardEntry{shown});
    BoardEntry &entry = m_boards.back();
    entry.test = new QPushButton(tr("Test %1").arg(board), box);
    entry.test->setObjectName(board.toLower() + QStringLiteral("TestButton"));
    // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter in a field could
    // then start a test instead of pressing Save.
    entry.test->setAutoDefault(false);
    entry.test->setAccessibleName(tr("Test %1").arg(board));
    entry.test->setAccessibleDescription(
        tr("Asks %1 for one listing with the values in use and says whether it accepts the account").arg(board));
    entry.result = new QLabel(box);
    entry.result->setObjectName(board.toLower() + QStringLiteral("ResultLabel"));
    entry.result->setWordWrap(true);
    // The board's own words may be in it: never read as markup.
    entry.result->setTextFormat(Qt::PlainText);
    entry.result->setAccessibleDescription(tr("%1 test result").arg(board));
    entry.check = new AccountCheck(this);
    grid->addWidget(entry.test, 3, 1, Qt::AlignLeft);
    grid->addWidget(entry.result, 3, 2);
    grid->setColumnStretch(2, 1);

    BoardEntry *pointer = &entry;
    connect(entry.test, &QPushButton::clicked, this, [this, pointer] { test(pointer); });
    // Connected once for the life of the dialog, as the same AccountCheck serves every click. This
    // is also where the button that test() disabled comes back.
    connect(entry.check, &AccountCheck::finished, this, [this, pointer](const AccountCheckResult &result) {
        pointer->test->setEnabled(true);
        pointer->result->setText(result.message);
        fitText();
    });
    return box;
}

// Collects the boards first and builds the box only if there is one, returning null otherwise. The
// collected pointers lead into the caller's vector and are used only during this call; an entry
// keeps just the board's name. Boards the user added are offered here too if their adapter keeps a
// blacklist.
QWidget *AccountsDialog::makeImportBox(const std::vector<Board> &boards)
{
    std::vector<const Board *> keeping;
    for (const Board &board : boards) {
        if (board.adapter().keepsAccountBlacklist())
            keeping.push_back(&board);
    }
    if (keeping.empty())
        return nullptr;
    auto *box = new QGroupBox(tr("Blacklists the boards keep for your account"), this);
    box->setObjectName(QStringLiteral("importBox"));
    auto *grid = new QGridLayout(box);
    for (const Board *board : keeping) {
        // Taken before the entry is added, so the first board gets row 0 and the second row 1.
        const int row = int(m_imports.size());
        m_imports.push_back(ImportEntry{board->name});
        ImportEntry &entry = m_imports.back();
        const QString name = board->name.toLower();
        entry.button = new QPushButton(tr("Import blacklist"), box);
        entry.button->setObjectName(name + QStringLiteral("ImportButton"));
        entry.button->setAutoDefault(false);
        entry.button->setAccessibleName(tr("Import the %1 blacklist").arg(board->name));
        entry.button->setAccessibleDescription(
            tr("Asks %1 for the blacklist of the account in use and adds its rules to the blacklist for %1 "
               "(Search \u2192 Blacklist\u2026)")
                .arg(board->name));
        entry.result = new QLabel(box);
        entry.result->setObjectName(name + QStringLiteral("ImportLabel"));
        entry.result->setWordWrap(true);
        // It shows what the board sent: never read as markup.
        entry.result->setTextFormat(Qt::PlainText);
        entry.result->setTextInteractionFlags(Qt::TextSelectableByMouse);
        entry.result->setAccessibleDescription(tr("What the import from %1 added").arg(board->name));
        entry.fetch = new AccountBlacklistFetch(this);
        grid->addWidget(new QLabel(board->name, box), row, 0);
        grid->addWidget(entry.button, row, 1, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(entry.result, row, 2);

        // Stays valid as further entries are added, for the same reason as in makeBoardBox().
        ImportEntry *pointer = &entry;
        connect(entry.button, &QPushButton::clicked, this, [this, pointer] { importBlacklist(pointer); });
    }
    grid->setColumnStretch(2, 1);
    return box;
}

// Looks the board up afresh by name on each click, so typed values count before they are saved.
// Unusable settings or a missing account end it with a message and no request, leaving the button
// enabled for another try.
void AccountsDialog::importBlacklist(ImportEntry *entry)
{
    // The values as typed, as the test button uses them.
    const SettingsResult settings = loadSettings(m_env, values());
    const Board *board = settings.settings.board(entry->board);
    if (!settings.ok() || !board) {
        entry->result->setText(tr("Not asked: %1").arg(settings.error));
        fitText();
        return;
    }
    if (!board->account.isSet()) {
        entry->result->setText(tr("Not asked: %1 needs %2 for this.").arg(board->name, board->adapter().accountFields().need));
        fitText();
        return;
    }
    entry->button->setEnabled(false);
    entry->result->setText(tr("Asking %1\u2026").arg(board->name));
    // Drops the connection of the previous click; without this a second import would run
    // blacklistArrived() twice. The lambda copies the board because the pointer leads into the
    // local settings, which are gone when the answer comes. The answer is thus handled for the
    // board as it was asked, even if the fields have changed since.
    entry->fetch->disconnect(this);
    connect(entry->fetch, &AccountBlacklistFetch::finished, this,
            [this, entry, shown = *board](const AccountBlacklist &blacklist) {
                entry->button->setEnabled(true);
                blacklistArrived(entry, shown, blacklist);
                fitText();
            });
    entry->fetch->start(*board);
}

// Turns one answer into the text of the entry's label. A refused account is told apart from other
// failures, as the user can mend it by checking the fields.
void AccountsDialog::blacklistArrived(ImportEntry *entry, const Board &board, const AccountBlacklist &blacklist)
{
    if (!blacklist.ok()) {
        const Failure &failure = *blacklist.failure;
        entry->result->setText(
            isAccountRefusal(failure)
                ? tr("%1 refused this account (HTTP %2): check the %3.")
                      .arg(board.name)
                      .arg(failure.httpStatus)
                      .arg(board.adapter().accountFields().parts)
                : tr("Nothing imported from %1: %2").arg(board.name, describeFailure(failure)));
        return;
    }
    // Reads the settings file at this moment, so the rules are merged into what it holds now and
    // not into a state from when the window opened. If loading fails, nothing is imported and the
    // file is not written.
    Blacklists kept(m_settingsFile);
    QString problem = kept.load();
    const BlacklistImport imported = problem.isEmpty() ? kept.importRules(board.name, blacklist.rules)
                                                       : BlacklistImport{};
    // The file is written only when a rule was added. If writing fails, the message says that
    // nothing was imported, since the merged rules exist only in this local object.
    if (problem.isEmpty() && !imported.added.isEmpty())
        problem = kept.save();
    if (!problem.isEmpty()) {
        entry->result->setText(tr("Nothing imported: %1").arg(problem));
        return;
    }
    // A long list is shown in part; the blacklist itself holds it all.
    constexpr int shownAtMost = 20;
    QStringList lines;
    if (imported.added.isEmpty() && imported.alreadyThere == 0 && imported.refused.isEmpty())
        lines << tr("%1 keeps no blacklist for this account.").arg(board.name);
    if (!imported.added.isEmpty()) {
        // With 23 added rules, 20 are listed, followed by "and 3 more"; with exactly 20 there is
        // no such ending. The refused rules below are cut the same way.
        QStringList rules = imported.added.mid(0, shownAtMost);
        if (imported.added.size() > shownAtMost)
            rules << tr("and %n more", nullptr, int(imported.added.size() - shownAtMost));
        lines << tr("Added to the blacklist for %1: %2").arg(board.name, rules.join(QStringLiteral("; ")));
    } else if (imported.alreadyThere > 0) {
        lines << tr("Nothing new: the blacklists already hold every rule %1 keeps.").arg(board.name);
    }
    if (!imported.added.isEmpty() && imported.alreadyThere > 0)
        lines << tr("%n already there.", nullptr, imported.alreadyThere);
    if (!imported.refused.isEmpty()) {
        lines << tr("Not imported, as they are no rules:");
        for (const RuleProblem &refused : imported.refused.mid(0, shownAtMost))
            lines << refused.describe();
        if (imported.refused.size() > shownAtMost)
            lines << tr("and %n more", nullptr, int(imported.refused.size() - shownAtMost));
    }
    entry->result->setText(lines.join(u'\n'));
}

// Makes one row of caption, field and source label. Field and source label are registered under
// the same key, which showSources() needs to find one from the other. The key is the setting's
// own, so values() can use it unchanged.
void AccountsDialog::addField(QGridLayout *grid, int row, const QString &key, const QString &caption,
                              const QString &accessibleName, const QString &description, bool secret)
{
    auto *field = new QLineEdit(grid->parentWidget());
    field->setObjectName(key);
    field->setMinimumWidth(260);
    field->setAccessibleName(accessibleName);
    field->setAccessibleDescription(description);
    if (secret)
        field->setEchoMode(QLineEdit::Password);
    auto *label = new QLabel(caption, grid->parentWidget());
    // The buddy makes the caption's mnemonic move the focus to the field.
    label->setBuddy(field);
    auto *source = new QLabel(grid->parentWidget());
    source->setObjectName(key + QStringLiteral("/source"));
    source->setWordWrap(true);
    source->setMinimumWidth(300);
    source->setAccessibleDescription(tr("Where the %1 in use comes from").arg(accessibleName));
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    grid->addWidget(source, row, 2);
    m_fields.insert(key, field);
    m_sources.insert(key, source);
}

// Lays the trimmed field texts over m_kept. A blank field adds nothing, and as m_kept holds no key
// that has a field, its value is then absent altogether: " abc " gives "abc", while a field of
// spaces gives no entry.
StoredValues AccountsDialog::values() const
{
    StoredValues values = m_kept;
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const QString text = it.value()->text().trimmed();
        if (!text.isEmpty())
            values.insert(it.key(), text);
    }
    return values;
}

// Runs on each edit and works out all the labels again from one loadSettings() call with the
// environment and the typed values.
void AccountsDialog::showSources()
{
    const SettingsResult result = loadSettings(m_env, values());
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it) {
        const QString key = it.key();
        const QString typed = m_fields.value(key)->text().trimmed();
        const ValueOrigin origin = result.origin(key);
        const QString problem = typed.isEmpty() ? QString() : boardValueProblem(key, typed);
        QString text;
        // The order of these cases carries the meaning. An outside value wins over the field, so
        // it is named even when the typed text is unusable; a problem with the text comes before
        // "this field", so that a bad value is not shown as in use. The default is the last resort
        // and exists only for hosts.
        if (origin.source == ValueSource::Environment)
            text = tr("In use: the environment variable %1, which wins over this field.").arg(origin.where);
        else if (origin.source == ValueSource::SettingsFile)
            text = tr("In use: %1, which wins over this field.").arg(QDir::toNativeSeparators(origin.where));
        else if (!problem.isEmpty())
            text = tr("Cannot be used: it %1.").arg(problem);
        else if (origin.source == ValueSource::Stored)
            text = tr("In use: this field.");
        else if (!defaultHost(key).isEmpty())
            text = tr("In use: the default, %1.").arg(defaultHost(key));
        else
            text = tr("Not set.");
        it.value()->setText(text);
    }
}

// Called after a label's text has changed. It only makes the window taller: if 680 is needed at a
// height of 600 it grows to 680, if 500 is needed it stays at 600.
void AccountsDialog::fitText()
{
    // Wrapped lines grow downwards; the window grows with them, from the
    // event loop, once the layout knows the new heights.
    QPointer<AccountsDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        QLayout *all = self->layout();
        // The height of wrapped text depends on the width, so it is asked for at the present
        // width, which the resize keeps.
        const int needed = all->hasHeightForWidth() ? all->totalHeightForWidth(self->width())
                                                    : all->totalSizeHint().height();
        if (needed > self->height())
            self->resize(self->width(), needed);
    });
}

// Stores the answer before showStorage(), which reads both members. Save is enabled even when
// there is a keyring problem, because save() then finds another way with the user.
void AccountsDialog::onKeyringChecked(const QString &problem)
{
    m_keyringChecked = true;
    m_keyringProblem = problem;
    m_save->setEnabled(true);
    showStorage();
}

void AccountsDialog::showStorage()
{
    const QString file = QDir::toNativeSeparators(m_store->filePath());
    QString keys;
    if (!m_keyringChecked)
        keys = tr("Looking for the system keyring…");
    else if (m_keyringProblem.isEmpty())
        keys = tr("API keys are kept in the system keyring.");
    else
        keys = tr("The API keys cannot be kept in a keyring here: %1. On saving you can keep them in that "
                  "file, readable only by you, or not save them.")
                   .arg(m_keyringProblem);
    // The keyring text is appended after arg() has run, so a percent sign in the problem's wording
    // is not taken for a place marker.
    m_storage->setText(tr("Hosts, user id and login are saved in %1.").arg(file) + u' ' + keys);
    fitText();
}

// Asks the board with the values as typed, saved or not. Unlike the import, it does not insist on
// an account. The button stays disabled until the finished handler from makeBoardBox() enables it,
// so one entry has one check running at a time.
void AccountsDialog::test(BoardEntry *entry)
{
    const SettingsResult settings = loadSettings(m_env, values());
    const Board *board = settings.settings.board(entry->board.name);
    if (!settings.ok() || !board) {
        entry->result->setText(tr("Not asked: %1").arg(settings.error));
        fitText();
        return;
    }
    entry->test->setEnabled(false);
    entry->result->setText(tr("Asking %1\u2026").arg(board->name));
    entry->check->start(*board);
}

// Stops at the first unusable field, shows why and puts the focus there. Blank fields pass, as
// they mean "no value". QHash has no fixed order, so with several bad fields it is not settled
// which one is reported first.
bool AccountsDialog::fieldsAreUsable()
{
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const QString text = it.value()->text().trimmed();
        if (text.isEmpty() || boardValueProblem(it.key(), text).isEmpty())
            continue;
        m_problem->setText(tr("Not saved: the %1 %2.").arg(it.value()->accessibleName(),
                                                           boardValueProblem(it.key(), text)));
        m_problem->show();
        fitText();
        it.value()->setFocus();
        return false;
    }
    return true;
}

// Chooses where the API keys go and leaves the writing to finishSave(). It does nothing before the
// keyring has answered or while a field is unusable.
void AccountsDialog::save()
{
    if (!m_keyringChecked || !fieldsAreUsable())
        return;
    const StoredValues typed = values();
    // This covers the kept values as well, so a stored key of a board without a box is enough to
    // bring up the question below.
    const bool hasKeys = std::any_of(typed.keyBegin(), typed.keyEnd(), isApiKeyKey);
    if (m_keyringProblem.isEmpty()) {
        finishSave(SecretPlace::Keyring);
        return;
    }
    if (!hasKeys) {
        finishSave(SecretPlace::Nowhere);
        return;
    }
    // Never in a plain file without the user's word.
    QMessageBox question(QMessageBox::Question, tr("No keyring"),
                         tr("The API keys cannot be kept in a keyring here: %1.\n\n"
                            "Keep them in %2, which only you can read?")
                             .arg(m_keyringProblem, QDir::toNativeSeparators(m_store->filePath())),
                         QMessageBox::NoButton, this);
    QPushButton *keep = question.addButton(tr("Keep in that file"), QMessageBox::AcceptRole);
    QPushButton *skip = question.addButton(tr("Do not save the keys"), QMessageBox::RejectRole);
    // The cautious answer is the default, so Enter does not put keys in a file. Closing the
    // question counts as "do not save" too, since only a click on keep selects the file.
    question.setDefaultButton(skip);
    question.exec();
    finishSave(question.clickedButton() == keep ? SecretPlace::AccountsFile : SecretPlace::Nowhere);
}

// The button is disabled while the store works, so a second save cannot start. Success closes the
// dialog with accept(); a failure leaves it open with the typed values and enables the button for
// another try.
void AccountsDialog::finishSave(SecretPlace place)
{
    m_save->setEnabled(false);
    QPointer<AccountsDialog> self(this);
    m_store->save(values(), place, [self](const QString &problem) {
        if (!self)
            return;
        self->m_save->setEnabled(true);
        if (problem.isEmpty()) {
            self->accept();
            return;
        }
        self->m_problem->setText(tr("Not saved: %1").arg(problem));
        self->m_problem->show();
        self->fitText();
    });
}
