#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "accountsdialog.h"
#include "blacklistdialog.h"
#include "board/boardsettings.h"
#include "board/listingurl.h"
#include "board/version.h"
#include "engine/batchfolder.h"
#include "keychainsecretstore.h"
#include "search/defaultpaths.h"
#include "search/batchreport.h"
#include "search/blacklists.h"
#include "search/postfilter.h"
#include "search/presets.h"
#include "search/savedsearches.h"
#include "search/submission.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

QString waitingMessage()
{
    return QString::fromUtf8("Have no fear, for the program has not crashed\nIt is merely taking a nap\n"
                             "\xCF\x86(*\xEF\xBF\xA3" "0\xEF\xBF\xA3)");
}

QString completionMessage()
{
    return QString::fromUtf8("See? I told you it'd be fine\n(\xEF\xBD\x9E\xEF\xBF\xA3\xE2\x96\xBD\xEF\xBF\xA3)\xEF\xBD\x9E");
}

#ifndef Q_OS_WIN
// Windows takes the executable's icon resource by itself; elsewhere the
// window has to be told.
QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 128})
        icon.addFile(QStringLiteral(":/icons/kestrelpix-%1.png").arg(size), QSize(size, size));
    return icon;
}
#endif

} // namespace

MainWindow::MainWindow(QWidget *parent, kestrelpix::SecretStore *keyring)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setWindowTitle(tr("Kestrelpix v%1").arg(QString::fromLatin1(kestrelpix::kestrelpixVersion)));
#ifndef Q_OS_WIN
    setWindowIcon(applicationIcon());
#endif
    // The backdrop reaches under the right edge of the fields and the
    // console; beneath them it hides no control and no message.
    ui->picLabel->lower();
    // Added only now, after the slots are connected, so that the first item
    // becoming current fills in the first board's presets. The transfer
    // limits and the list of boards are read once; board access is read on
    // every press so that a changed configuration file counts without a
    // restart.
    const kestrelpix::SettingsResult settings = kestrelpix::loadSettings();
    boards = settings.settings.boards;
    for (const kestrelpix::Board &board : boards)
        ui->chooseServiceComboBox->addItem(board.name);

    engine = new kestrelpix::DownloadEngine(settings.settings.downloads, this);
    connect(engine, &kestrelpix::DownloadEngine::pageDone, this, &MainWindow::onPageDone);
    connect(engine, &kestrelpix::DownloadEngine::pageFailed, this, &MainWindow::onPageFailed);
    connect(engine, &kestrelpix::DownloadEngine::postFailed, this, &MainWindow::onPostFailed);
    connect(engine, &kestrelpix::DownloadEngine::progress, this, &MainWindow::onProgress);
    connect(engine, &kestrelpix::DownloadEngine::batchFinished, this, &MainWindow::onBatchFinished);

    setUpMenuAndStatusBar();
    describeControls();

    if (!keyring)
        keyring = new kestrelpix::KeychainSecretStore(this);
    accounts = new kestrelpix::AccountStore(
        keyring, kestrelpix::AccountStore::filePathFor(QProcessEnvironment::systemEnvironment()), this);
    QPointer<MainWindow> self(this);
    accounts->load([self](const kestrelpix::StoredAccounts &loaded) {
        if (self)
            self->onAccountsLoaded(loaded);
    });
}

MainWindow::~MainWindow()
{
    // Stops the transfers and discards their temporary files before the
    // widgets the engine reports to are gone.
    delete engine;
    delete ui;
}

void MainWindow::setUpMenuAndStatusBar()
{
    QMenu *board = menuBar()->addMenu(tr("&Board"));
    board->setObjectName(QStringLiteral("boardMenu"));
    accountsAction = board->addAction(tr("&Accounts\u2026"), this, &MainWindow::openAccounts);
    accountsAction->setObjectName(QStringLiteral("accountsAction"));
    accountsAction->setEnabled(false); // until the saved accounts are read
    board->addSeparator();
    stopAction = board->addAction(tr("&Stop all batches"), this, &MainWindow::stopAll);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setEnabled(false);
    setUpSearchMenu();

    statusLabel = new QLabel(statusBar());
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Two batches' summaries take two lines rather than push one out of sight.
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progressBar = new QProgressBar(statusBar());
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMaximumWidth(200);
    progressBar->setTextVisible(true);
    progressBar->setVisible(false);
    openFolderButton = new QPushButton(tr("Open folder"), statusBar());
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    openFolderButton->setVisible(false);
    connect(openFolderButton, &QPushButton::clicked, this, &MainWindow::openLastFolder);
    stopButton = new QPushButton(tr("Stop"), statusBar());
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setEnabled(false);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::stopAll);
    statusBar()->addWidget(statusLabel, 1);
    statusBar()->addPermanentWidget(progressBar);
    statusBar()->addPermanentWidget(openFolderButton);
    statusBar()->addPermanentWidget(stopButton);
}

void MainWindow::setUpSearchMenu()
{
    QMenu *search = menuBar()->addMenu(tr("&Search"));
    search->setObjectName(QStringLiteral("searchMenu"));
    const auto addOption = [search](const QString &text, const QString &name, bool on) {
        QAction *action = search->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(on);
        return action;
    };
    // Kept for the session; a saved search keeps the options it was saved with.
    skipExistingAction = addOption(tr("S&kip posts already in the folder"), QStringLiteral("skipExistingAction"), true);
    newOnlyAction = addOption(tr("Only &new posts (stop at the first known page)"), QStringLiteral("newOnlyAction"),
                              false);
    verifyAction = addOption(tr("&Verify files against the board's checksums"), QStringLiteral("verifyAction"), false);
    // Both work on the files already there, which a batch that fetches
    // everything again does not look at.
    connect(skipExistingAction, &QAction::toggled, this, [this](bool on) {
        newOnlyAction->setEnabled(on);
        verifyAction->setEnabled(on);
    });
    search->addSeparator();
    saveSearchAction = search->addAction(tr("&Save this search"), this, &MainWindow::saveSearch);
    saveSearchAction->setObjectName(QStringLiteral("saveSearchAction"));
    updateAllAction = search->addAction(tr("&Update all saved searches"), this, &MainWindow::updateAllSavedSearches);
    updateAllAction->setObjectName(QStringLiteral("updateAllAction"));
    updateAllAction->setEnabled(false); // until the saved accounts are read
    search->addSeparator();
    blacklistAction = search->addAction(tr("&Blacklist\u2026"), this, &MainWindow::openBlacklist);
    blacklistAction->setObjectName(QStringLiteral("blacklistAction"));
}

void MainWindow::openBlacklist()
{
    QStringList names;
    for (const kestrelpix::Board &board : boards)
        names << board.name;
    BlacklistDialog dialog(kestrelpix::settingsFilePath(QProcessEnvironment::systemEnvironment()), names, this);
    dialog.exec();
}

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
        {menuBar(), tr("Menu bar"), tr("The Board menu: accounts and stopping; the Search menu: files already there, "
                                       "saved searches")},
        {statusBar(), tr("Status bar"), tr("What the running and finished batches did")},
        {statusLabel, {}, tr("Batch status: what the running and finished batches did")},
        {progressBar, tr("Download progress"), tr("Files finished of the files listed so far")},
        {openFolderButton, tr("Open folder"), tr("Opens the folder of the batch that ended last")},
        {stopButton, tr("Stop"), tr("Stops every running batch; finished files are kept (Escape)")},
    };
    // A label without a name is read as its text: a name would replace
    // what it says, and a screen reader would hear only the caption.
    for (const auto &control : controls) {
        if (!control.name.isEmpty())
            control.widget->setAccessibleName(control.name);
        control.widget->setAccessibleDescription(control.description);
    }
    ui->tagsLabel->setBuddy(ui->tagsLineEdit);
    ui->pagesLabel->setBuddy(ui->pagesLineEdit);
    ui->numLabel->setBuddy(ui->numLineEdit);
    ui->chooseServiceLabel->setBuddy(ui->chooseServiceComboBox);
    ui->setPathLabel->setBuddy(ui->setPathLineEdit);
}

void MainWindow::on_sendPushButton_clicked()
{
    kestrelpix::Submission submission;
    if (readForm(&submission))
        startBatch(submission);
}

bool MainWindow::readForm(kestrelpix::Submission *submission)
{
    const kestrelpix::Board *chosen = chosenBoard();
    if (!chosen)
        return false;
    *submission = kestrelpix::SubmissionReader::read(*chosen, ui->tagsLineEdit->text(), ui->pagesLineEdit->text(),
                                                     ui->numLineEdit->text(), ui->setPathLineEdit->text());
    if (submission->problem == kestrelpix::Submission::InvalidPageCount) {
        QMessageBox::information(this, tr("Invalid Pagecount"), submission->problemText);
        return false;
    }
    if (submission->problem == kestrelpix::Submission::InvalidPageLimit) {
        QMessageBox::information(this, tr("Invalid Pagelim"), submission->problemText);
        return false;
    }
    return true;
}

bool MainWindow::Press::sameBatch(const Press &other) const
{
    // The reader already made both folders absolute and clean.
    return board.isNamed(other.board.name) && submission.encodedTags == other.submission.encodedTags
        && submission.pageCount == other.submission.pageCount && submission.folder == other.submission.folder;
}

const kestrelpix::Board *MainWindow::chosenBoard() const
{
    const int index = ui->chooseServiceComboBox->currentIndex();
    return index >= 0 && index < int(boards.size()) ? &boards[size_t(index)] : nullptr;
}

QString MainWindow::baseLabel(const QString &boardName, const QString &typedTags)
{
    QString shown = typedTags.simplified();
    if (shown.size() > 40)
        shown = shown.left(39) + u'\u2026';
    return shown.isEmpty() ? tr("(no tags) on %1").arg(boardName)
                           : tr("\u201C%1\u201D on %2").arg(shown, boardName);
}

QString MainWindow::labelFor(const QString &board, const QString &typedTags) const
{
    QString label = baseLabel(board, typedTags);
    // Two batches of one search into different folders still read apart.
    int same = 0;
    for (const auto &[id, entry] : running)
        same += entry.press.label.startsWith(label) ? 1 : 0;
    for (const Press &press : waitingForAccounts)
        same += press.label.startsWith(label) ? 1 : 0;
    if (same > 0)
        label += QStringLiteral(" (%1)").arg(same + 1);
    return label;
}

void MainWindow::startBatch(const kestrelpix::Submission &submission)
{
    tags = ui->tagsLineEdit->text();
    downloadFolder = submission.folder;

    const kestrelpix::Board *chosen = chosenBoard();
    if (!chosen) {
        showConsole(waitingMessage());
        QMessageBox::warning(this, tr("How the fuck"), tr("What do you mean"));
        return;
    }

    Press press;
    press.board = *chosen;
    press.tags = tags;
    press.submission = submission;
    press.skipExisting = skipExistingAction->isChecked();
    press.newOnly = press.skipExisting && newOnlyAction->isChecked();
    press.verify = press.skipExisting && verifyAction->isChecked();

    // A second press on the same search (a double click) would fetch every
    // file twice into the same names.
    const auto same = [&press](const Press &other) { return press.sameBatch(other); };
    const bool alreadyRunning = std::any_of(running.begin(), running.end(),
                                            [&same](const auto &entry) { return same(entry.second.press); })
        || std::any_of(waitingForAccounts.begin(), waitingForAccounts.end(), same);
    if (alreadyRunning) {
        showConsole(tr("%1 into %2 is already running; this press started nothing.")
                        .arg(baseLabel(press.board.name, tags), QDir::toNativeSeparators(downloadFolder)));
        return;
    }
    press.label = labelFor(press.board.name, tags);

    if (running.empty() && waitingForAccounts.empty()) {
        endedLines.clear();
        endedReports.clear();
    }
    showConsole(waitingMessage());
    if (!storedLoaded) {
        // The saved keys are still on their way from the keyring.
        waitingForAccounts.push_back(press);
        showStatus();
        return;
    }
    launch(press);
}

int MainWindow::launch(const Press &press)
{
    const kestrelpix::SettingsResult settings =
        kestrelpix::loadSettings(QProcessEnvironment::systemEnvironment(), stored.values);
    if (!settings.ok()) {
        const QString text = tr("The board settings cannot be used: %1").arg(settings.error);
        if (press.inUpdate) {
            endedLines << press.label + QStringLiteral(": ") + text;
            endedReports << endedLines.constLast();
        }
        showConsole(text);
        showStatus();
        return 0;
    }
    const kestrelpix::Board *board = settings.settings.board(press.board.name);
    if (!board) {
        const QString text = tr("No board is named %1 in the settings.").arg(press.board.name);
        if (press.inUpdate) {
            endedLines << press.label + QStringLiteral(": ") + text;
            endedReports << endedLines.constLast();
        }
        showConsole(text);
        showStatus();
        return 0;
    }
    // Checked before any request, so that a folder that cannot be made
    // costs the board nothing; told as a batch that ended before it began.
    // Nothing is made yet: the engine makes the folder for its first file.
    if (auto failure = kestrelpix::BatchFolder(press.submission.folder).checkCanBeMade()) {
        kestrelpix::BatchSummary unmade;
        unmade.folder = press.submission.folder;
        unmade.failure = failure;
        recordEnd(BatchOutcome(*board, press.label), unmade, press.inUpdate);
        return 0;
    }
    // A blacklist with a line that is no rule leaves out nothing the user
    // meant it to: nothing is fetched until it is mended.
    kestrelpix::Blacklists blacklists(kestrelpix::settingsFilePath(QProcessEnvironment::systemEnvironment()));
    QString blacklistProblem = blacklists.load();
    const kestrelpix::PostFilter::Parsed blacklist = blacklists.filterFor(board->name);
    if (blacklistProblem.isEmpty() && !blacklist.ok())
        blacklistProblem = tr("%1 (Search \u2192 Blacklist\u2026)").arg(blacklist.describe());
    if (!blacklistProblem.isEmpty()) {
        kestrelpix::BatchSummary refused;
        refused.failure = kestrelpix::Failure{kestrelpix::FailureKind::BadSettings, 0, blacklistProblem, {}};
        recordEnd(BatchOutcome(*board, press.label), refused, press.inUpdate);
        return 0;
    }
    kestrelpix::BatchOrder order;
    if (!blacklist.filter.isEmpty()) {
        auto screen = std::make_shared<kestrelpix::BatchFilter>();
        screen->blacklist = blacklist.filter;
        order.screen = screen;
    }
    order.board = *board;
    order.encodedTags = press.submission.encodedTags;
    order.pageCount = press.submission.pageCount;
    order.postsPerPage = board->adapter().limits().sendsPageSize ? kestrelpix::pageLimitValue(press.submission.limit) : 0;
    order.folder = press.submission.folder;
    order.skipExisting = press.skipExisting;
    order.newOnly = press.newOnly;
    order.verify = press.verify;

    Running entry;
    entry.press = press;
    entry.outcome = BatchOutcome(*board, press.label);
    entry.progress.pageCount = press.submission.pageCount;
    entry.progress.batchId = engine->startBatch(order);
    running[entry.progress.batchId] = entry;
    showStatus();
    return entry.progress.batchId;
}

void MainWindow::onAccountsLoaded(const kestrelpix::StoredAccounts &loaded)
{
    stored = loaded;
    storedLoaded = true;
    accountsAction->setEnabled(true);
    updateAllAction->setEnabled(!updating.active());
    if (!loaded.problem.isEmpty())
        showConsole(loaded.problem);
    const std::vector<Press> presses = std::exchange(waitingForAccounts, {});
    for (const Press &press : presses)
        launch(press);
}

void MainWindow::openAccounts()
{
    if (!storedLoaded)
        return;
    auto *dialog = new AccountsDialog(accounts, stored, QProcessEnvironment::systemEnvironment(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Keys the user chose not to save are still used until the program ends.
        stored.values = dialog->values();
        stored.problem.clear();
    });
    dialog->open();
}

void MainWindow::stopAll()
{
    for (const Press &press : std::exchange(waitingForAccounts, {}))
        endedLines << tr("%1 stopped before it began").arg(press.label);
    for (const Press &press : std::exchange(updating.waiting, {}))
        endedLines << tr("%1 stopped before it began").arg(baseLabel(press.board.name, press.tags));
    updating.stopped = updating.active();
    // Every running batch ends at once, reporting through onBatchFinished.
    engine->abortAll();
    showConsole(liveMessage);
    showStatus();
}

void MainWindow::onPageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                            int alreadyThere)
{
    if (saved == 0 && failed == 0 && alreadyThere == 0)
        return; // past the last page of results; the batch's end tells
    const auto it = running.find(batchId);
    const QString who = running.size() > 1 && it != running.end() ? it->second.press.label + u'\n' : QString();
    if (failed == 0) {
        showConsole(who + completionMessage());
        return;
    }
    showConsole(who + tr("Page %1: %2 saved, %3 failed, %4 already there.\nFirst failure: %5")
                          .arg(page)
                          .arg(saved)
                          .arg(failed)
                          .arg(alreadyThere)
                          .arg(kestrelpix::describeFailure(firstFailure)));
}

void MainWindow::onPageFailed(int batchId, int page, const kestrelpix::Failure &failure)
{
    const auto it = running.find(batchId);
    QString text = tr("Page %1 could not be read:\n%2").arg(page).arg(kestrelpix::describeFailure(failure));
    if (it != running.end()) {
        it->second.outcome.addPageFailure(page, failure);
        if (kestrelpix::isAccountRefusal(failure))
            text += u'\n' + BatchOutcome::accountHint(it->second.press.board);
        if (running.size() > 1)
            text = it->second.press.label + u'\n' + text;
    }
    showConsole(text);
}

void MainWindow::onPostFailed(int batchId, int page, int index, const QString &id,
                              const kestrelpix::Failure &failure)
{
    const auto it = running.find(batchId);
    if (it != running.end())
        it->second.outcome.addPostFailure(page, index, id, failure);
}

void MainWindow::onProgress(const kestrelpix::BatchProgress &progress)
{
    const auto it = running.find(progress.batchId);
    if (it == running.end())
        return;
    it->second.progress = progress;
    showStatus();
}

void MainWindow::onBatchFinished(const kestrelpix::BatchSummary &summary)
{
    const auto it = running.find(summary.batchId);
    if (it == running.end())
        return;
    const BatchOutcome outcome = it->second.outcome;
    const bool inUpdate = it->second.press.inUpdate;
    running.erase(it);
    recordEnd(outcome, summary, inUpdate);
    if (inUpdate)
        updateEnded(summary);
}

void MainWindow::recordEnd(const BatchOutcome &outcome, const kestrelpix::BatchSummary &summary, bool inUpdate)
{
    endedLines << outcome.finalLine(summary);
    const QString words = outcome.consoleText(summary);
    // An update tells every search's result, not only the ones that failed.
    if (!words.isEmpty())
        endedReports << words;
    else
        endedReports << (inUpdate ? outcome.finalLine(summary) : completionMessage());
    if (!summary.folder.isEmpty() && QDir(summary.folder).exists())
        lastFolder = summary.folder;
    if (running.empty() && waitingForAccounts.empty())
        liveMessage.clear();
    showConsole(liveMessage);
    showStatus();
}

void MainWindow::showConsole(const QString &message)
{
    liveMessage = message;
    QStringList parts = endedReports;
    if (!liveMessage.isEmpty())
        parts << liveMessage;
    // Plain text: a board's words are never read as markup.
    ui->consoleTextBrowser->setPlainText(parts.join(QStringLiteral("\n\n")));
}

void MainWindow::showStatus()
{
    QStringList lines;
    int known = 0;
    int done = 0;
    for (const auto &[id, entry] : running) {
        const kestrelpix::BatchProgress &progress = entry.progress;
        known += progress.known;
        // A post already in the folder is as finished as one just saved.
        done += progress.saved + progress.repaired + progress.failed + progress.alreadyThere + progress.filtered;
        const QString line = tr("Downloading %1: ").arg(entry.press.label)
            + kestrelpix::fileCounts(progress.saved, progress.known, progress.failed, progress.alreadyThere,
                                     progress.repaired, progress.filtered);
        lines << line + tr(", %1 of %2 pages listed")
                     .arg(progress.pagesDone)
                     .arg(progress.pageCount);
    }
    for (const Press &press : waitingForAccounts)
        lines << tr("%1 waits for the saved API keys from the keyring").arg(press.label);
    lines << endedLines;
    statusLabel->setText(lines.join(u'\n'));

    const bool busy = !running.empty() || !waitingForAccounts.empty() || updating.active();
    progressBar->setVisible(!running.empty());
    progressBar->setRange(0, std::max(known, 1));
    progressBar->setValue(std::min(done, std::max(known, 1)));
    stopButton->setEnabled(busy);
    stopAction->setEnabled(busy);
    openFolderButton->setVisible(!lastFolder.isEmpty());
    openFolderButton->setToolTip(QDir::toNativeSeparators(lastFolder));
    openFolderButton->setAccessibleDescription(tr("Opens %1").arg(QDir::toNativeSeparators(lastFolder)));
}

void MainWindow::openLastFolder()
{
    if (!lastFolder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(lastFolder));
}

void MainWindow::on_chooseServiceComboBox_currentIndexChanged(int index)
{
    if (index < 0 || index >= int(boards.size()))
        return;
    const kestrelpix::Board &board = boards[size_t(index)];
    const kestrelpix::BoardPreset presets = kestrelpix::boardPreset(board);
    ui->pagesLineEdit->setText(presets.pages);
    ui->numLineEdit->setText(presets.limit);
    ui->setPathLineEdit->setText(kestrelpix::defaultBasePath(board));
}

void MainWindow::on_tagsLineEdit_returnPressed()
{
    on_sendPushButton_clicked();
}

void MainWindow::saveSearch()
{
    kestrelpix::Submission submission;
    if (!readForm(&submission))
        return;
    const kestrelpix::Board *chosen = chosenBoard();
    if (!chosen)
        return;
    kestrelpix::SavedSearch search;
    search.board = chosen->name.toLower();
    search.tags = ui->tagsLineEdit->text();
    // Absolute, so that the update fills the same folder whatever the
    // working folder is then.
    search.basePath = kestrelpix::resolveBasePath(ui->setPathLineEdit->text());
    search.pages = submission.pageCount;
    search.limit = submission.limit;
    search.skipExisting = skipExistingAction->isChecked();
    search.newOnly = search.skipExisting && newOnlyAction->isChecked();
    search.verify = search.skipExisting && verifyAction->isChecked();

    const QString file = kestrelpix::settingsFilePath(QProcessEnvironment::systemEnvironment());
    kestrelpix::SavedSearches saved(file);
    // Writing back what could not be read would lose it.
    const QString problem = saved.load(boards);
    if (!problem.isEmpty()) {
        showConsole(tr("The search was not saved, as the saved searches could not all be read: %1").arg(problem));
        return;
    }
    saved.add(search);
    const QString error = saved.save();
    if (!error.isEmpty()) {
        showConsole(tr("The search was not saved: %1").arg(error));
        return;
    }
    showConsole(tr("Saved %1 in %2; Search \u2192 Update all saved searches fetches what is new.")
                    .arg(baseLabel(chosen->name, search.tags), QDir::toNativeSeparators(file)));
}

void MainWindow::updateAllSavedSearches()
{
    if (!storedLoaded || updating.active())
        return;
    const QString file = kestrelpix::settingsFilePath(QProcessEnvironment::systemEnvironment());
    kestrelpix::SavedSearches saved(file);
    const QString problem = saved.load(boards);
    if (running.empty() && waitingForAccounts.empty()) {
        endedLines.clear();
        endedReports.clear();
    }
    if (!problem.isEmpty())
        endedReports << problem;
    if (saved.searches().isEmpty()) {
        showConsole(tr("No saved searches in %1 (Search \u2192 Save this search keeps one).")
                        .arg(QDir::toNativeSeparators(file)));
        showStatus();
        return;
    }
    for (const kestrelpix::SavedSearch &search : saved.searches()) {
        Press press;
        const auto board = std::find_if(boards.cbegin(), boards.cend(),
                                        [&](const kestrelpix::Board &b) { return b.isNamed(search.board); });
        if (board == boards.cend())
            continue; // the load named it already
        press.board = *board;
        press.tags = search.tags;
        press.submission.pageCount = search.pages;
        press.submission.encodedTags = search.encodedTags();
        press.submission.limit = search.limit;
        press.submission.folder = search.folder();
        // An update fetches what is new: paging stops where the folder
        // already has every post.
        press.skipExisting = true;
        press.newOnly = true;
        press.verify = search.verify || verifyAction->isChecked();
        press.inUpdate = true;
        updating.waiting.push_back(press);
    }
    updating.searches = int(updating.waiting.size());
    updateAllAction->setEnabled(false);
    runNextUpdate();
}

void MainWindow::runNextUpdate()
{
    if (!updating.active() || updating.batchId != 0)
        return;
    if (updating.waiting.empty()) {
        finishUpdate();
        return;
    }
    Press press = updating.waiting.front();
    updating.waiting.erase(updating.waiting.begin());
    const int position = updating.searches - int(updating.waiting.size());
    const auto same = [&press](const auto &entry) { return press.sameBatch(entry.second.press); };
    if (std::any_of(running.begin(), running.end(), same)) {
        endedReports << tr("%1 into %2 is already running; the update left it out.")
                            .arg(baseLabel(press.board.name, press.tags),
                                 QDir::toNativeSeparators(press.submission.folder));
        runNextUpdate();
        return;
    }
    press.label = tr("[%1/%2] %3").arg(position).arg(updating.searches).arg(baseLabel(press.board.name, press.tags));
    showConsole(tr("Updating the saved searches, one after another: %1").arg(press.label));
    updating.batchId = launch(press);
    if (updating.batchId == 0) // ended before it began, and told why
        QMetaObject::invokeMethod(this, &MainWindow::runNextUpdate, Qt::QueuedConnection);
}

void MainWindow::updateEnded(const kestrelpix::BatchSummary &summary)
{
    updating.batchId = 0;
    updating.searchesOk += summary.ok() ? 1 : 0;
    kestrelpix::BatchSummary &total = updating.total;
    total.known += summary.known;
    total.saved += summary.saved;
    total.failed += summary.failed;
    total.alreadyThere += summary.alreadyThere;
    total.repaired += summary.repaired;
    total.bytes += summary.bytes;
    // The engine is still inside its signal: the next batch starts after it.
    QMetaObject::invokeMethod(this, &MainWindow::runNextUpdate, Qt::QueuedConnection);
}

void MainWindow::finishUpdate()
{
    const kestrelpix::BatchSummary &total = updating.total;
    // A stopped update says so first: it did not bring the searches up to date.
    QString line = (updating.stopped ? tr("Update of saved searches stopped: %1 of %2 ok, %3 saved, %4 failed, "
                                          "%5 already there")
                                     : tr("Saved searches updated: %1 of %2 ok, %3 saved, %4 failed, %5 already there"))
                       .arg(updating.searchesOk)
                       .arg(updating.searches)
                       .arg(total.saved)
                       .arg(total.failed)
                       .arg(total.alreadyThere);
    if (total.repaired > 0)
        line += tr(", %1 repaired").arg(total.repaired);
    line += tr(", %1 MB").arg(kestrelpix::megabytes(total.bytes));
    updating = Update{};
    updateAllAction->setEnabled(storedLoaded);
    endedLines << line;
    endedReports << line;
    if (running.empty() && waitingForAccounts.empty())
        liveMessage.clear();
    showConsole(liveMessage);
    showStatus();
}
