#pragma once

#include <QMainWindow>
#include <QNetworkReply>
#include <QString>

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
    void imageDownloader(QNetworkReply *);
    void on_tagsLineEdit_returnPressed();

private:
    Ui::MainWindow *ui;
    QString tags;
    QString downloadFolder;
    int service = 0;
};
