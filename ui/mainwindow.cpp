/*
 * Ties the form, the saved accounts, the search controller and the status display together. A
 * press of the send button becomes a SavedSearch, is checked against searches already running, and
 * goes to the controller at once or waits in the gate until the saved accounts are read. The
 * controller's signals come back here or go straight to the status view. Updates of saved
 * searches, started from the menu, the schedule or the saved searches window, all pass through
 * runSaved(), and only one may be active at a time.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "accountgate.h"
#include "accountsdialog.h"
#include "boardsdialog.h"
#include "accountstore.h"
#include "batchnames.h"
#include "blacklistdialog.h"
#include "keychainsecretstore.h"
#include "savedsearchesdialog.h"
#include "scheduledupdates.h"
#include "searchform.h"
#include "statusview.h"

#include "board/boardsettings.h"
#include "board/version.h"
#include "search/batchreport.h"
#include "search/blacklists.h"
#include "search/postfilter.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <utility>

using namespace kestrelpix;

namespace {

#ifndef Q_OS_WIN
// Windows takes the executable's icon resource by itself; elsewhere the
// window has to be told.
QIcon applicationIcon()
{
    QIcon icon;
    // Several sizes are offered so that the desktop can pick a fitting one; 16 loads
    // kestrelpix-16.png from the resources.
    for (const int size : {16, 24, 32, 48, 128})
        icon.addFile(QStringLiteral(":/icons/kestrelpix-%1.png").arg(size), QSize(size, size));
    return icon;
}
#endif

} // namespace

// Starts with default options; all the work is in the constructor below.
MainWindow::MainWindow(const QProcessEnvironment &env, const QString &settingsFile, SecretStore *keyring,
                       QWidget *parent)
    : MainWindow(env, settingsFile, StartOptions{}, keyring, parent)
{
}

// The order matters throughout: the form before the boards fill the service box, the gate before
// the controller that reads its values, the status view before its connections, the menus before
// their actions are used, and reading the accounts last.
MainWindow::MainWindow(const QProcessEnvironment &env, const QString &settingsFile, const StartOptions &options,
                       SecretStore *keyring, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_env(env)
    , m_settingsFile(settingsFile)
{
    ui->setupUi(this);
    setWindowTitle(tr("Kestrelpix v%1").arg(QString::fromLatin1(kestrelpix::kestrelpixVersion)));
#ifndef Q_OS_WIN
    setWindowIcon(applicationIcon());
#endif
    // The backdrop reaches under the right edge of the fields and the
    // console; beneath them it hides no control and no message.
    ui->picLabel->lower();
    // The transfer limits and the list of boards are read once; board access
    // is read on every press so that a changed configuration file counts
    // without a restart.
    const SettingsResult settings = loadSettings(m_env);
    m_boards = settings.settings.boards;
    // Needed before the loop below, since the first item added runs a slot that uses m_form.
    m_form = new SearchForm(ui, m_boards, this);
    // Added only now, after the slots are connected, so that the first item
    // becoming current fills in the first board's presets.
    for (const Board &board : m_boards)
        ui->chooseServiceComboBox->addItem(board.name);

    // A caller can pass a store of its own; otherwise the window makes one for the system's
    // keychain and owns it as its parent.
    if (!keyring)
        keyring = new KeychainSecretStore(this);
    m_accounts = new AccountStore(keyring, AccountStore::filePathFor(m_env), this);
    // Tells the store which boards, and so which keys, it deals with; this has to come before the
    // gate loads them.
    m_accounts->setBoards(m_boards);
    m_gate = new AccountGate(m_accounts, this);

    // The callback takes the settings and the gate's values at the moment it is called, so keys
    // entered in a dialog later on count without a new controller.
    m_controller = new SearchController(settings.settings.downloads, m_settingsFile,
                                        [this] { return loadSettings(m_env, m_gate->stored().values); }, this);
    // Reads the blacklists from the file on each call, so a saved change reaches the next search.
    // A null screen means either no rules or a problem; the text in `problem` tells the two apart,
    // and with one set no filter is made.
    m_controller->setScreenSource([this](const SavedSearch &search, QString *problem) {
        Blacklists blacklists(m_settingsFile);
        *problem = blacklists.load();
        const PostFilter::Parsed blacklist = blacklists.filterFor(boardName(search));
        // A file that could not be read keeps its own message; faulty rules are reported only when
        // the reading went well.
        if (problem->isEmpty() && !blacklist.ok())
            *problem = tr("%1 (Search \u2192 Blacklist\u2026)").arg(blacklist.describe());
        std::shared_ptr<const PostScreen> screen;
        if (problem->isEmpty() && !blacklist.filter.isEmpty()) {
            auto filter = std::make_shared<BatchFilter>();
            filter->blacklist = blacklist.filter;
            screen = filter;
        }
        return screen;
    });
    m_status = new StatusView(statusBar(), ui->consoleTextBrowser, this);
    // Batches run without the library's help when it cannot be used; the
    // user hears why once, at the start.
    LibrarySettings library = settings.settings.library;
    // The start option overrides the setting in this copy only; the settings file is not changed.
    if (options.noLibrary)
        library.enabled = false;
    if (const auto problem = m_controller->openLibrary(library)) {
        m_status->addReport(describeFailure(*problem));
        m_status->refreshConsole();
    }
    // Signals that need nothing from the window go straight to the status view. The others pass
    // through slots here, because they need the board names, the schedule or the saved searches
    // window.
    connect(m_controller, &SearchController::pageDone, m_status, &StatusView::pageDone);
    connect(m_controller, &SearchController::pageFailed, m_status, &StatusView::pageFailed);
    connect(m_controller, &SearchController::postFailed, m_status, &StatusView::postFailed);
    connect(m_controller, &SearchController::progress, m_status, &StatusView::progress);
    connect(m_controller, &SearchController::searchStarting, this, &MainWindow::onSearchStarting);
    connect(m_controller, &SearchController::searchStarted, this, &MainWindow::onSearchStarted);
    connect(m_controller, &SearchController::settingsUnusable, this, &MainWindow::onSettingsUnusable);
    connect(m_controller, &SearchController::endedBeforeStart, this, &MainWindow::onEndedBeforeStart);
    connect(m_controller, &SearchController::batchFinished, this, &MainWindow::onBatchFinished);
    connect(m_controller, &SearchController::sequenceFinished, this, &MainWindow::onUpdateFinished);
    connect(m_controller, &SearchController::alreadyRunning, this, [this](const SearchRun &run) {
        m_status->addReport(tr("%1 into %2 is already running; the update left it out.")
                                .arg(BatchNames::of(boardName(run.search), run.search.tags),
                                     QDir::toNativeSeparators(run.search.folder())));
    });
    // Told after the search that was stopped, when the update ends.
    connect(m_controller, &SearchController::dropped, this, [this](const SearchRun &run) {
        // Collected now and shown by onUpdateFinished(), which empties the list.
        m_dropped << tr("%1 stopped before it began").arg(nameOf(run));
    });
    connect(m_controller, &SearchController::tagsCut, this, [this](const SearchRun &, const QString &message) {
        m_status->addReport(message);
        m_status->refreshConsole();
    });
    connect(m_status->stopButton(), &QPushButton::clicked, this, &MainWindow::stopAll);

    // After the controller and the status view, which the menus and the descriptions use, and
    // before m_stopAction is connected on the next line.
    setUpMenus();
    connect(m_status, &StatusView::busyChanged, m_stopAction, &QAction::setEnabled);
    describeControls();

    connect(m_gate, &AccountGate::opened, this, &MainWindow::onAccountsRead);
    // Last, because onAccountsRead() enables menu actions and starts held searches, so all of that
    // has to exist and be connected.
    m_gate->load();
}

MainWindow::~MainWindow()
{
    // Stops the transfers and discards their temporary files before the
    // widgets the batches report to are gone.
    delete m_controller;
    // Frees only the structure of pointers; the widgets themselves are children of the window and
    // go with it.
    delete ui;
}

// Actions that need the saved accounts start disabled and are enabled by onAccountsRead(). The
// slots behind them check the gate again for themselves.
void MainWindow::setUpMenus()
{
    QMenu *board = menuBar()->addMenu(tr("&Board"));
    board->setObjectName(QStringLiteral("boardMenu"));
    m_accountsAction = board->addAction(tr("&Accounts\u2026"), this, &MainWindow::openAccounts);
    m_accountsAction->setObjectName(QStringLiteral("accountsAction"));
    m_accountsAction->setEnabled(false); // until the saved accounts are read
    m_boardsAction = board->addAction(tr("&Boards\u2026"), this, &MainWindow::openBoards);
    m_boardsAction->setObjectName(QStringLiteral("boardsAction"));
    m_boardsAction->setEnabled(false); // until the saved accounts are read
    board->addSeparator();
    m_stopAction = board->addAction(tr("&Stop all batches"), this, &MainWindow::stopAll);
    m_stopAction->setObjectName(QStringLiteral("stopAction"));
    // Escape works from the main window's fields as well, but only while the action is enabled,
    // that is, while the status view reports itself busy.
    m_stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_stopAction->setEnabled(false);

    QMenu *search = menuBar()->addMenu(tr("&Search"));
    search->setObjectName(QStringLiteral("searchMenu"));
    m_form->addOptionsTo(search);
    connect(m_form->refetchDeletedAction(), &QAction::toggled, m_controller, &SearchController::setRefetchDeleted);
    // Without the library no file counts as deleted.
    m_form->refetchDeletedAction()->setVisible(m_controller->library() != nullptr);
    search->addSeparator();
    m_saveSearchAction = search->addAction(tr("&Save this search"), this, &MainWindow::saveSearch);
    m_saveSearchAction->setObjectName(QStringLiteral("saveSearchAction"));
    m_updateAllAction = search->addAction(tr("&Update all saved searches"), this, &MainWindow::updateAllSavedSearches);
    m_updateAllAction->setObjectName(QStringLiteral("updateAllAction"));
    m_updateAllAction->setEnabled(false); // until the saved accounts are read
    m_savedSearchesAction = search->addAction(tr("Saved sea&rches\u2026"), this, &MainWindow::openSavedSearches);
    m_savedSearchesAction->setObjectName(QStringLiteral("savedSearchesAction"));
    m_schedule = new ScheduledUpdates(m_controller, this);
    m_schedule->addMenuTo(search);
    // The schedule is told of a start only if runSaved() really began; it refuses while the
    // accounts are unread or another update is active.
    connect(m_schedule, &ScheduledUpdates::runRequested, this, [this](const QList<SavedSearch> &due) {
        if (runSaved(due))
            m_schedule->runStarted();
    });
    connect(m_schedule, &ScheduledUpdates::showWindowRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    search->addSeparator();
    m_blacklistAction = search->addAction(tr("&Blacklist\u2026"), this, &MainWindow::openBlacklist);
    m_blacklistAction->setObjectName(QStringLiteral("blacklistAction"));
}

// Gives every control its words for screen readers from one table. Runs after the status view is
// made, since its label, bar and buttons are in the table too.
void MainWindow::describeControls()
{
    const struct {
        QWidget *widget;
        QString name;
        QString description;
    } controls[] = {
        {ui->tagsLineEdit, tr("Tags"), tr("The tags to search for, separated by spaces; Return starts the download")},
        {ui->pagesLineEdit, tr("Pages"), tr("How many listing pages to download, 1 or more")},
        {ui->numLineEdit, tr("Num"), tr("Posts per listing page, on boards that take a page size")},
        {ui->sendPushButton, tr("SEND IT"), tr("Downloads every file of the listed posts into a folder named after the tags")},
        {ui->chooseServiceComboBox, tr("Service"), tr("The board to search")},
        {ui->setPathLineEdit, tr("Basepath"), tr("The folder in which the folder named after the tags is made")},
        {ui->consoleTextBrowser, tr("Console"), tr("Messages about the downloads and what failed")},
        {ui->picLabel, tr("Backdrop"), tr("A decorative picture")},
        {ui->tagsLabel, {}, tr("Caption of the tags field")},
        {ui->pagesLabel, {}, tr("Caption of the pages field")},
        {ui->numLabel, {}, tr("Caption of the posts per page field")},
        {ui->chooseServiceLabel, {}, tr("Caption of the board choice")},
        {ui->setPathLabel, {}, tr("Caption of the base folder field")},
        {menuBar(), tr("Menu bar"), tr("The Board menu: boards, accounts and stopping; the Search menu: files already there, "
                                       "saved searches")},
        {statusBar(), tr("Status bar"), tr("What the running and finished batches did")},
        {m_status->label(), {}, tr("Batch status: what the running and finished batches did")},
        {m_status->progressBar(), tr("Download progress"), tr("Files finished of the files listed so far")},
        {m_status->openFolderButton(), tr("Open folder"), tr("Opens the folder of the batch that ended last")},
        {m_status->stopButton(), tr("Stop"), tr("Stops every running batch; finished files are kept (Escape)")},
    };
    // A label without a name is read as its text: a name would replace
    // what it says, and a screen reader would hear only the caption.
    for (const auto &control : controls) {
        if (!control.name.isEmpty())
            control.widget->setAccessibleName(control.name);
        control.widget->setAccessibleDescription(control.description);
    }
    // Buddies let assistive tools pair a caption with its field, and let a shortcut in the caption
    // move the focus there.
    ui->tagsLabel->setBuddy(ui->tagsLineEdit);
    ui->pagesLabel->setBuddy(ui->pagesLineEdit);
    ui->numLabel->setBuddy(ui->numLineEdit);
    ui->chooseServiceLabel->setBuddy(ui->chooseServiceComboBox);
    ui->setPathLabel->setBuddy(ui->setPathLineEdit);
}

// Connected by setupUi() through its name, made of "on", the object and the signal. Renaming the
// slot or the widget cuts the link without a compile error; the same holds for the two slots
// below.
void MainWindow::on_sendPushButton_clicked()
{
    // When the form yields no search, nothing is started.
    if (const auto search = m_form->read())
        startBatch(*search);
}

void MainWindow::on_chooseServiceComboBox_currentIndexChanged(int index)
{
    m_form->fillPresets(index);
}

void MainWindow::on_tagsLineEdit_returnPressed()
{
    on_sendPushButton_clicked();
}

// Answers one press: refuses it without a board or when the same search is running or held, then
// starts it or leaves it with the gate. Held presses have to be checked too, or two of them would
// both start once the accounts are read.
void MainWindow::startBatch(const SavedSearch &search)
{
    if (!m_form->board()) {
        m_status->showConsole(StatusView::waitingMessage());
        QMessageBox::warning(this, tr("How the fuck"), tr("What do you mean"));
        return;
    }
    // A second press on the same search (a double click) would fetch every
    // file twice into the same names.
    if (m_controller->isRunning(search) || m_gate->holds(search)) {
        m_status->showConsole(tr("%1 into %2 is already running; this press started nothing.")
                                  .arg(BatchNames::of(boardName(search), search.tags),
                                       QDir::toNativeSeparators(search.folder())));
        return;
    }
    // Has to differ from the names the status view already holds, since the user tells batches
    // apart by it.
    const QString name = BatchNames::unique(boardName(search), search.tags, m_status->names());
    m_status->clearEndedWhenIdle();
    m_status->showConsole(StatusView::waitingMessage());
    // The name is settled already and is held together with the search, so onAccountsRead() can
    // launch both unchanged.
    if (!m_gate->isOpen()) {
        // The saved keys are still on their way from the keyring.
        m_gate->hold({search, name});
        showWaiting();
        return;
    }
    launch(search, name);
}

// Shared by a direct press and by those the gate held back.
void MainWindow::launch(const SavedSearch &search, const QString &name)
{
    m_controller->start(search, name);
}

// Shows the whole list of held presses anew, not just the latest one.
void MainWindow::showWaiting()
{
    QStringList names;
    for (const AccountGate::Press &press : m_gate->waiting())
        names << press.label;
    m_status->setWaiting(names);
    m_status->showStatus();
}

// A search in a sequence has its name built from the run; a single one carries the label that
// startBatch() gave it.
QString MainWindow::nameOf(const SearchRun &run) const
{
    return run.inSequence() ? BatchNames::inSequence(run, boardName(run.search)) : run.label;
}

// Gives the name as the board list writes it. A saved search can outlast its board; then the name
// saved with it is used.
QString MainWindow::boardName(const SavedSearch &search) const
{
    const auto board = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                    [&](const Board &b) { return b.isNamed(search.board); });
    return board == m_boards.cend() ? search.board : board->name;
}

void MainWindow::onAccountsRead()
{
    m_accountsAction->setEnabled(true);
    m_boardsAction->setEnabled(true);
    // An update that is already active keeps this off; onUpdateFinished() turns it on again.
    m_updateAllAction->setEnabled(!m_controller->sequenceActive());
    // A problem with the saved accounts is shown but holds nothing back: the waiting searches are
    // launched all the same.
    if (!m_gate->stored().problem.isEmpty())
        m_status->showConsole(m_gate->stored().problem);
    // Taking the presses empties the gate, and the waiting line is cleared before the launches, so
    // no search shows as both waiting and running.
    const std::vector<AccountGate::Press> presses = m_gate->takeWaiting();
    m_status->setWaiting({});
    for (const AccountGate::Press &press : presses)
        launch(press.search, press.label);
}

void MainWindow::onSettingsUnusable(const SearchRun &run, const QString &error)
{
    const QString text = tr("The board settings cannot be used: %1").arg(error);
    // In an update the next search soon writes to the console, so the failure is also kept among
    // the ended lines and in the report. For a single press the console text is enough.
    if (run.inSequence()) {
        m_status->addEndedLine(nameOf(run) + QStringLiteral(": ") + text);
        m_status->addReport(nameOf(run) + QStringLiteral(": ") + text);
    }
    m_status->showConsole(text);
    m_status->showStatus();
}

void MainWindow::onSearchStarting(const SearchRun &run)
{
    m_status->showConsole(tr("Updating the saved searches, one after another: %1").arg(nameOf(run)));
}

void MainWindow::onSearchStarted(const SearchRun &run)
{
    // The batch id is what onBatchFinished() later passes to ended() to find this entry again.
    m_status->began(run.batchId, nameOf(run), run.board, run.search.pages);
    m_status->showStatus();
}

// Comes for a run that never went through began(), so the name and board are passed here in place
// of a batch id.
void MainWindow::onEndedBeforeStart(const SearchRun &run, const BatchSummary &summary)
{
    m_status->endedBeforeStart(nameOf(run), run.board, summary, run.inSequence());
}

void MainWindow::onBatchFinished(const SearchRun &run, const BatchSummary &summary)
{
    m_status->ended(run.batchId, summary, run.inSequence());
    // The schedule counts only searches that belong to an update, not single presses.
    if (run.inSequence())
        m_schedule->searchEnded(summary);
    refreshSavedSearches();
}

// Blocks until closed and hands nothing back: the dialog writes the settings file, and the screen
// source in the constructor reads it for the next search.
void MainWindow::openBlacklist()
{
    QStringList names;
    for (const Board &board : m_boards)
        names << board.name;
    BlacklistDialog dialog(m_settingsFile, names, this);
    dialog.exec();
}

void MainWindow::openAccounts()
{
    // Before the accounts are read there are no values to show, and saving then could replace the
    // stored ones with nothing.
    if (!m_gate->isOpen())
        return;
    // Made on the heap and deleted on closing, because open() returns at once while the dialog is
    // still up.
    auto *dialog = new AccountsDialog(m_accounts, m_gate->stored(), m_env, m_settingsFile, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only on accepted: cancelling leaves the values in use as they were.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Keys the user chose not to save are still used until the program ends.
        m_gate->setValues(dialog->values());
    });
    dialog->open();
}

void MainWindow::openBoards()
{
    if (!m_gate->isOpen())
        return;
    auto *dialog = new BoardsDialog(m_accounts, m_gate->stored(), m_env, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Listens to finished and not accepted, since the dialog saves change by change: however it is
    // closed, what was done in it has to be taken over.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // First the values, as refillBoards() loads the settings with them.
        m_gate->setValues(dialog->values());
        refillBoards();
    });
    dialog->open();
}

// Rebuilds the service box from the settings and keeps the chosen board by name, because its row
// may have moved.
void MainWindow::refillBoards()
{
    QComboBox *box = ui->chooseServiceComboBox;
    // Remembered before clear() empties the box.
    const QString chosen = box->currentText();
    m_boards = loadSettings(m_env, m_gate->stored().values).settings.boards;
    const auto kept = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                   [&](const Board &board) { return board.isNamed(chosen); });
    {
        // Clearing and filling the box changes the current index several times; each change would
        // run the slot and put presets over what the user typed. The block ends with this scope.
        const QSignalBlocker quiet(box);
        box->clear();
        for (const Board &board : m_boards)
            box->addItem(board.name);
        box->setCurrentIndex(kept == m_boards.cend() ? 0 : int(kept - m_boards.cbegin()));
    }
    // A board that is gone leaves the first board's presets in the fields.
    if (kept == m_boards.cend())
        on_chooseServiceComboBox_currentIndexChanged(0);
}

void MainWindow::stopAll()
{
    // Taken out of the gate, these presses cannot start when the accounts arrive later; each one
    // leaves a line saying so.
    for (const AccountGate::Press &press : m_gate->takeWaiting())
        m_status->addEndedLine(tr("%1 stopped before it began").arg(press.label));
    m_status->setWaiting({});
    // The searches of an update still waiting are dropped; every running
    // batch ends at once, reporting through batchFinished.
    m_controller->stop();
    // Only after stop(), so that the text already reflects the batches that ended in it.
    m_status->showConsole(m_status->liveMessage());
    m_status->showStatus();
}

// Stores the search as the fields describe it and starts nothing. It needs no account, so it works
// before the gate is open.
void MainWindow::saveSearch()
{
    const auto search = m_form->read();
    if (!search)
        return;
    // An empty text means the search was saved.
    const QString error = m_controller->save(*search);
    if (!error.isEmpty()) {
        m_status->showConsole(error);
        return;
    }
    m_status->showConsole(tr("Saved %1 in %2; Search \u2192 Update all saved searches fetches what is new.")
                              .arg(BatchNames::of(boardName(*search), search->tags),
                                   QDir::toNativeSeparators(m_settingsFile)));
}

void MainWindow::updateAllSavedSearches()
{
    // Tested here as well as in runSaved(), so that a refused call neither clears the ended
    // batches nor adds a report.
    if (!m_gate->isOpen() || m_controller->sequenceActive())
        return;
    const SavedSearchList saved = m_controller->savedSearches();
    m_status->clearEndedWhenIdle();
    // A problem in the list is reported, but the searches that could be read are still updated.
    if (!saved.problem.isEmpty())
        m_status->addReport(saved.problem);
    if (saved.searches.isEmpty()) {
        m_status->showConsole(tr("No saved searches in %1 (Search \u2192 Save this search keeps one).")
                                  .arg(QDir::toNativeSeparators(m_settingsFile)));
        m_status->showStatus();
        return;
    }
    runSaved(saved.searches);
}

// Returns false, with nothing changed, when the accounts are not read yet, an update is active or
// the list is empty. The schedule and the saved searches window act on that answer.
bool MainWindow::runSaved(const QList<SavedSearch> &searches)
{
    if (!m_gate->isOpen() || m_controller->sequenceActive() || searches.isEmpty())
        return false;
    m_status->clearEndedWhenIdle();
    QList<SavedSearch> updates;
    // Runs use copies made for updating, with the form's verify choice as it stands now; the saved
    // searches are not altered here.
    for (const SavedSearch &search : searches)
        updates << SearchController::forUpdate(search, m_form->verifyChecked());
    // Set before the run begins: if it ended at once, onUpdateFinished() would undo both, and
    // setting them afterwards would leave the window stuck in updating.
    m_updateAllAction->setEnabled(false);
    m_status->setUpdating(true);
    m_controller->runOneAfterAnother(updates);
    refreshSavedSearches();
    return true;
}

// Keeps to one window: if it is open, it is refreshed and brought forward. It does not block, so
// the main window stays usable beside it.
void MainWindow::openSavedSearches()
{
    if (m_savedDialog) {
        m_savedDialog->refresh();
        m_savedDialog->show();
        m_savedDialog->raise();
        return;
    }
    // Given as a callback, so the dialog can ask for the schedule as it is at that moment.
    m_savedDialog = new SavedSearchesDialog(m_controller, [this] { return m_schedule->schedule(); }, this);
    m_savedDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_savedDialog, &SavedSearchesDialog::runRequested, this, [this](const QList<SavedSearch> &searches) {
        if (!runSaved(searches))
            m_status->showConsole(tr("Saved searches are already being updated, or the saved accounts are "
                                     "still being read; nothing more was started."));
    });
    // Only fills the form. The saved search stays as it is until the user saves from the menu.
    connect(m_savedDialog, &SavedSearchesDialog::editRequested, this, [this](const SavedSearch &search) {
        m_form->show(search);
        m_status->showConsole(tr("Change the fields and use Search \u2192 Save this search to keep the change."));
        activateWindow();
    });
    m_savedDialog->show();
}

// Called when a batch ends and when an update begins or ends; does nothing while the window is not
// open.
void MainWindow::refreshSavedSearches()
{
    if (m_savedDialog)
        m_savedDialog->refresh();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // With updates on a schedule the program stays, in the tray, to run them.
    if (m_schedule && m_schedule->keepsRunningHidden()) {
        hide();
        // Hiding alone is not enough: an accepted close event could end the program along with its
        // last window.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Minimizing can send a hide event too, but such a window is still within the user's reach and
    // does not count as hidden.
    if (m_schedule && !isMinimized())
        m_schedule->setWindowHidden(true);
}

// Undoes the mark set by hideEvent(), whichever way the window came back.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_schedule)
        m_schedule->setWindowHidden(false);
}

// Closes an update: composes the totals line, turns the controls back on, tells the schedule, and
// only then writes the lines, dropped searches first and totals last.
void MainWindow::onUpdateFinished(const SearchTotals &totals)
{
    // A stopped update says so first: it did not bring the searches up to date.
    QString line = (totals.stopped ? tr("Update of saved searches stopped: %1 of %2 ok, %3 saved, %4 failed, "
                                        "%5 already there")
                                   : tr("Saved searches updated: %1 of %2 ok, %3 saved, %4 failed, %5 already there"))
                       .arg(totals.searchesOk)
                       .arg(totals.searches)
                       .arg(totals.saved)
                       .arg(totals.failed)
                       .arg(totals.alreadyThere);
    // Repairs are mentioned only when there were some; with none the line goes straight on to the
    // library's counts.
    if (totals.repaired > 0)
        line += tr(", %1 repaired").arg(totals.repaired);
    line += libraryCounts(totals.linked, totals.deletedHere);
    line += tr(", %1 MB").arg(megabytes(totals.bytes));
    m_status->setUpdating(false);
    // The gate decides again here, so the action cannot come on before the accounts are read.
    m_updateAllAction->setEnabled(m_gate->isOpen());
    m_schedule->runEnded();
    // Takes the list and leaves m_dropped empty, so the next update does not repeat these lines.
    // With two searches dropped, their two lines come before the totals.
    for (const QString &dropped : std::exchange(m_dropped, {})) {
        m_status->addEndedLine(dropped);
        m_status->addReport(dropped);
    }
    refreshSavedSearches();
    m_status->addEndedLine(line);
    m_status->addReport(line);
    m_status->refreshConsole();
    m_status->showStatus();
}
