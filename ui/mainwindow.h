#pragma once

#include <QMainWindow>
#include <QString>

#include "engine/downloadengine.h"
#include "search/submission.h"

#include <map>

class QLabel;
class QProgressBar;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    // The form connects the on_ slots by name; their order here fixes their
    // place in the meta-object.
    void on_sendPushButton_clicked();
    void on_chooseServiceComboBox_currentIndexChanged(int index);
    void on_tagsLineEdit_returnPressed();

private:
    void startBatch(const kestrelpix::Submission &submission);
    void onPageDone(int batchId, int page, int saved, int failed, const QString &firstReason);
    void onPageFailed(int batchId, int page, const QString &message);
    void onProgress(const kestrelpix::BatchProgress &progress);
    void onBatchFinished(const kestrelpix::BatchSummary &summary);
    void ensureStatusWidgets();
    void showRunningBatches();

    Ui::MainWindow *ui;
    QString tags;
    QString downloadFolder;
    int service = 0;

    kestrelpix::DownloadEngine *engine = nullptr;
    std::map<int, kestrelpix::BatchProgress> running; // by batch id
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
};
