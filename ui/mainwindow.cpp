#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "defaultpaths.h"
#include "service.h"

#include <QIcon>

namespace {

struct Presets
{
    QString pages;
    QString num;
};

Presets presetsFor(kestrelpix::Service service)
{
    if (service == kestrelpix::Danbooru)
        return {QStringLiteral("10"), QStringLiteral("20")};
    // Gelbooru ignores the page limit, so its Num field only carries a smiley.
    return {QStringLiteral("5"), QStringLiteral("ヾ(≧▽≦*)o")};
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
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::on_sendPushButton_clicked()
{
    // submission is wired to the download engine separately
}

void MainWindow::on_chooseServiceComboBox_currentIndexChanged(int index)
{
    if (index != kestrelpix::Gelbooru && index != kestrelpix::Danbooru)
        return;
    const auto board = static_cast<kestrelpix::Service>(index);
    const Presets presets = presetsFor(board);
    ui->pagesLineEdit->setText(presets.pages);
    ui->numLineEdit->setText(presets.num);
    ui->setPathLineEdit->setText(kestrelpix::defaultBasePath(board));
}

void MainWindow::imageDownloader(QNetworkReply *)
{
}

void MainWindow::on_tagsLineEdit_returnPressed()
{
    on_sendPushButton_clicked();
}
