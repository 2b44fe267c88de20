#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "board/boardsettings.h"
#include "board/service.h"
#include "search/batchreport.h"
#include "search/defaultpaths.h"
#include "search/presets.h"
#include "search/submission.h"

#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>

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

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setWindowTitle(tr("Kestrelpix v1.0"));
#ifndef Q_OS_WIN
    setWindowIcon(applicationIcon());
#endif
    // Added only now, after the slots are connected, so that the first item
    // becoming current fills in the Gelbooru presets.
    ui->chooseServiceComboBox->addItem(tr("Gelbooru"));
    ui->chooseServiceComboBox->addItem(tr("Danbooru"));

    // The transfer limits are read once; board access is read on every press
    // so that a changed configuration file counts without a restart.
    engine = new kestrelpix::DownloadEngine(kestrelpix::loadSettings().settings.downloads, this);
    connect(engine, &kestrelpix::DownloadEngine::pageDone, this, &MainWindow::onPageDone);
    connect(engine, &kestrelpix::DownloadEngine::pageFailed, this, &MainWindow::onPageFailed);
    connect(engine, &kestrelpix::DownloadEngine::progress, this, &MainWindow::onProgress);
    connect(engine, &kestrelpix::DownloadEngine::batchFinished, this, &MainWindow::onBatchFinished);
}

MainWindow::~MainWindow()
{
    // Stops the transfers and discards their temporary files before the
    // widgets the engine reports to are gone.
    delete engine;
    delete ui;
}

void MainWindow::on_sendPushButton_clicked()
{
    const auto chosen = static_cast<kestrelpix::Service>(ui->chooseServiceComboBox->currentIndex());
    const kestrelpix::Submission submission =
        kestrelpix::SubmissionReader::read(chosen, ui->tagsLineEdit->text(), ui->pagesLineEdit->text(),
                                           ui->numLineEdit->text(), ui->setPathLineEdit->text());
    if (submission.problem == kestrelpix::Submission::InvalidPageCount) {
        QMessageBox::information(this, tr("Invalid Pagecount"), submission.problemText);
        return;
    }
    if (submission.problem == kestrelpix::Submission::InvalidPageLimit) {
        QMessageBox::information(this, tr("Invalid Pagelim"), submission.problemText);
        return;
    }
    startBatch(submission);
}

void MainWindow::startBatch(const kestrelpix::Submission &submission)
{
    tags = ui->tagsLineEdit->text();
    downloadFolder = submission.folder;
    ui->consoleTextBrowser->setText(waitingMessage());

    const int index = ui->chooseServiceComboBox->currentIndex();
    if (index != kestrelpix::Gelbooru && index != kestrelpix::Danbooru) {
        QMessageBox::warning(this, tr("How the fuck"), tr("What do you mean"));
        return;
    }
    service = index;

    const kestrelpix::SettingsResult settings = kestrelpix::loadSettings();
    if (!settings.ok()) {
        ui->consoleTextBrowser->setText(tr("The board settings cannot be used: %1").arg(settings.error));
        return;
    }
    const QString folderError = kestrelpix::createBatchFolder(downloadFolder);
    if (!folderError.isEmpty()) {
        ui->consoleTextBrowser->setText(tr("The batch could not start: %1").arg(folderError));
        return;
    }
    kestrelpix::BatchOrder order;
    order.service = static_cast<kestrelpix::Service>(service);
    order.board = settings.settings.board;
    order.encodedTags = submission.encodedTags;
    order.pageCount = submission.pageCount;
    order.limit = submission.limit;
    order.folder = downloadFolder;

    kestrelpix::BatchProgress progress;
    progress.pageCount = submission.pageCount;
    progress.batchId = engine->startBatch(order);
    running[progress.batchId] = progress;
    showRunningBatches();
}

void MainWindow::onPageDone(int, int page, int saved, int failed, const QString &firstReason)
{
    if (saved == 0 && failed == 0)
        return; // past the last page of results; the batch's end tells
    if (failed == 0) {
        ui->consoleTextBrowser->setText(completionMessage());
        return;
    }
    ui->consoleTextBrowser->setText(tr("Page %1: %2 saved, %3 failed.\nFirst failure: %4")
                                        .arg(page)
                                        .arg(saved)
                                        .arg(failed)
                                        .arg(firstReason));
}

void MainWindow::onPageFailed(int, int page, const QString &message)
{
    ui->consoleTextBrowser->setText(tr("Page %1 could not be read:\n%2").arg(page).arg(message));
}

void MainWindow::onProgress(const kestrelpix::BatchProgress &progress)
{
    const auto it = running.find(progress.batchId);
    if (it == running.end())
        return;
    it->second = progress;
    showRunningBatches();
}

void MainWindow::onBatchFinished(const kestrelpix::BatchSummary &summary)
{
    running.erase(summary.batchId);
    const QString folder = QDir::toNativeSeparators(summary.folder);
    if (!summary.error.isEmpty())
        ui->consoleTextBrowser->setText(tr("The batch could not start: %1").arg(summary.error));
    else if (summary.known == 0 && summary.pagesFailed == 0)
        ui->consoleTextBrowser->setText(tr("The board listed no posts for these tags."));

    if (!running.empty()) {
        showRunningBatches();
        return;
    }
    ensureStatusWidgets();
    progressBar->setVisible(false);
    statusLabel->setText(tr("Done: %1 of %2 files saved, %3 failed, %4 MB, in %5")
                             .arg(summary.saved)
                             .arg(summary.known)
                             .arg(summary.failed)
                             .arg(kestrelpix::megabytes(summary.bytes), folder));
}

void MainWindow::ensureStatusWidgets()
{
    // Made on the first batch only, so the window opens with an empty bar.
    if (statusLabel)
        return;
    statusLabel = new QLabel(statusBar());
    progressBar = new QProgressBar(statusBar());
    progressBar->setMaximumWidth(200);
    progressBar->setTextVisible(true);
    statusBar()->addWidget(statusLabel, 1);
    statusBar()->addPermanentWidget(progressBar);
}

void MainWindow::showRunningBatches()
{
    ensureStatusWidgets();
    int known = 0;
    int saved = 0;
    int failed = 0;
    QStringList parts;
    for (const auto &[id, progress] : running) {
        known += progress.known;
        saved += progress.saved;
        failed += progress.failed;
        parts << tr("%1 of %2 files saved, %3 failed, %4 of %5 pages listed")
                     .arg(progress.saved)
                     .arg(progress.known)
                     .arg(progress.failed)
                     .arg(progress.pagesDone)
                     .arg(progress.pageCount);
    }
    progressBar->setVisible(true);
    progressBar->setRange(0, std::max(known, 1));
    progressBar->setValue(std::min(saved + failed, std::max(known, 1)));
    statusLabel->setText(parts.size() == 1 ? tr("Downloading: %1").arg(parts.constFirst())
                                           : tr("%1 batches: %2").arg(parts.size()).arg(parts.join(QStringLiteral("; "))));
}

void MainWindow::on_chooseServiceComboBox_currentIndexChanged(int index)
{
    if (index != kestrelpix::Gelbooru && index != kestrelpix::Danbooru)
        return;
    const auto board = static_cast<kestrelpix::Service>(index);
    const kestrelpix::ServicePreset presets = kestrelpix::servicePreset(board);
    ui->pagesLineEdit->setText(presets.pages);
    ui->numLineEdit->setText(presets.limit);
    ui->setPathLineEdit->setText(kestrelpix::defaultBasePath(board));
}

void MainWindow::on_tagsLineEdit_returnPressed()
{
    on_sendPushButton_clicked();
}
