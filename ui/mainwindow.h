#pragma once

#include <QMainWindow>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "accountstore.h"
#include "batchoutcome.h"
#include "engine/downloadengine.h"
#include "search/submission.h"

#include <map>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrelpix {
class SecretStore;
}

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // keyring: where saved API keys live; the system keyring when null.
    explicit MainWindow(QWidget *parent = nullptr, kestrelpix::SecretStore *keyring = nullptr);
    ~MainWindow() override;

public slots:
    void openAccounts();
    void openBlacklist();
    void stopAll();
    void saveSearch();
    void updateAllSavedSearches();

private slots:
    // The form connects the on_ slots by name; their order here fixes their
    // place in the meta-object.
    void on_sendPushButton_clicked();
    void on_chooseServiceComboBox_currentIndexChanged(int index);
    void on_tagsLineEdit_returnPressed();

private:
    // A press, read by the shared submission reader; the board settings are
    // read only when the batch starts.
    struct Press {
        kestrelpix::Board board; // as chosen; its account is read again when the batch starts
        QString tags;
        kestrelpix::Submission submission;
        QString label;
        bool skipExisting = true;
        bool newOnly = false;
        bool verify = false;
        bool inUpdate = false; // one of "Update all saved searches"
        bool sameBatch(const Press &other) const;
    };
    // "Update all saved searches": one saved search after another, each
    // reported on its own line and the whole in a total.
    struct Update {
        std::vector<Press> waiting;
        int batchId = 0; // the batch of the search now running; 0 between searches
        int searches = 0;
        int searchesOk = 0;
        kestrelpix::BatchSummary total;
        bool stopped = false;
        bool active() const { return searches > 0; }
    };
    struct Running {
        Press press;
        kestrelpix::BatchProgress progress;
        BatchOutcome outcome;
    };

    void startBatch(const kestrelpix::Submission &submission);
    // The batch id, or 0 when the batch ended before it began.
    int launch(const Press &press);
    bool readForm(kestrelpix::Submission *submission);
    void runNextUpdate();
    void updateEnded(const kestrelpix::BatchSummary &summary);
    void finishUpdate();
    void recordEnd(const BatchOutcome &outcome, const kestrelpix::BatchSummary &summary, bool inUpdate = false);
    static QString baseLabel(const QString &boardName, const QString &tags);
    QString labelFor(const QString &boardName, const QString &tags) const;
    // The board chosen in the service box; null for none.
    const kestrelpix::Board *chosenBoard() const;
    void onPageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                    int alreadyThere);
    void onPageFailed(int batchId, int page, const kestrelpix::Failure &failure);
    void onPostFailed(int batchId, int page, int index, const QString &id, const kestrelpix::Failure &failure);
    void onProgress(const kestrelpix::BatchProgress &progress);
    void onBatchFinished(const kestrelpix::BatchSummary &summary);
    void onAccountsLoaded(const kestrelpix::StoredAccounts &accounts);
    void setUpMenuAndStatusBar();
    void setUpSearchMenu();
    void describeControls();
    void showConsole(const QString &liveMessage);
    void showStatus();
    void openLastFolder();

    Ui::MainWindow *ui;
    QString tags;
    QString downloadFolder;
    // The boards of the service box, in its order.
    std::vector<kestrelpix::Board> boards;

    kestrelpix::DownloadEngine *engine = nullptr;
    kestrelpix::AccountStore *accounts = nullptr;
    kestrelpix::StoredAccounts stored;
    bool storedLoaded = false;
    std::vector<Press> waitingForAccounts;

    std::map<int, Running> running; // by batch id
    // Batches that ended while others still ran, or since: their words stay
    // until a press finds nothing running.
    QStringList endedLines;
    QStringList endedReports;
    QString liveMessage;
    QString lastFolder;

    Update updating;

    QAction *accountsAction = nullptr;
    QAction *stopAction = nullptr;
    QAction *skipExistingAction = nullptr;
    QAction *newOnlyAction = nullptr;
    QAction *verifyAction = nullptr;
    QAction *saveSearchAction = nullptr;
    QAction *updateAllAction = nullptr;
    QAction *blacklistAction = nullptr;
    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *openFolderButton = nullptr;
};
