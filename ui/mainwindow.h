#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "search/searchcontroller.h"

class QAction;
class AccountGate;
class SavedSearchesDialog;
class ScheduledUpdates;
class SearchForm;
class StatusView;

namespace kestrelpix {
class AccountStore;
class SecretStore;
}

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The window: the search fields, the Board and Search menus and the status,
// tied to the search controller that runs the batches.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // env: where the board settings and accounts are read from (the process
    // environment for the program); settingsFile: where the searches are
    // saved; keyring: where saved API keys live, the system keyring when null.
    MainWindow(const QProcessEnvironment &env, const QString &settingsFile,
               kestrelpix::SecretStore *keyring = nullptr, QWidget *parent = nullptr);
    // What the window's program was asked on its command line.
    struct StartOptions {
        bool noLibrary = false; // --no-library: the batches go by the folder alone
    };
    MainWindow(const QProcessEnvironment &env, const QString &settingsFile, const StartOptions &options,
               kestrelpix::SecretStore *keyring = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    void openAccounts();
    void openBoards();
    void openBlacklist();
    void stopAll();
    void saveSearch();
    void updateAllSavedSearches();
    void openSavedSearches();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    // The form connects the on_ slots by name; their order here fixes their
    // place in the meta-object.
    void on_sendPushButton_clicked();
    void on_chooseServiceComboBox_currentIndexChanged(int index);
    void on_tagsLineEdit_returnPressed();

private:
    void startBatch(const kestrelpix::SavedSearch &search);
    void launch(const kestrelpix::SavedSearch &search, const QString &name);
    void onAccountsRead();
    void onSettingsUnusable(const kestrelpix::SearchRun &run, const QString &error);
    void onSearchStarting(const kestrelpix::SearchRun &run);
    void onSearchStarted(const kestrelpix::SearchRun &run);
    void onEndedBeforeStart(const kestrelpix::SearchRun &run, const kestrelpix::BatchSummary &summary);
    void onBatchFinished(const kestrelpix::SearchRun &run, const kestrelpix::BatchSummary &summary);
    void onUpdateFinished(const kestrelpix::SearchTotals &totals);
    // Runs saved searches one after another, fetching what is new; false
    // when nothing could start now.
    bool runSaved(const QList<kestrelpix::SavedSearch> &searches);
    void refreshSavedSearches();
    void showWaiting();
    void setUpMenus();
    // Fills the service box again from the settings, keeping the board
    // chosen when it is still there.
    void refillBoards();
    void describeControls();
    QString nameOf(const kestrelpix::SearchRun &run) const;
    // The board's name as shown, for a search that names it in any case.
    QString boardName(const kestrelpix::SavedSearch &search) const;

    Ui::MainWindow *ui;
    QProcessEnvironment m_env;
    QString m_settingsFile;
    // The boards of the service box, in its order.
    std::vector<kestrelpix::Board> m_boards;
    kestrelpix::SearchController *m_controller = nullptr;
    kestrelpix::AccountStore *m_accounts = nullptr;
    AccountGate *m_gate = nullptr;
    SearchForm *m_form = nullptr;
    StatusView *m_status = nullptr;

    QAction *m_accountsAction = nullptr;
    QAction *m_boardsAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_saveSearchAction = nullptr;
    QAction *m_updateAllAction = nullptr;
    QAction *m_blacklistAction = nullptr;
    QAction *m_savedSearchesAction = nullptr;
    ScheduledUpdates *m_schedule = nullptr;
    QPointer<SavedSearchesDialog> m_savedDialog;
    QStringList m_dropped; // searches of a stopped update that never began
};
