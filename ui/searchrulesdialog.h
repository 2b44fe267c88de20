#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Search → This search's own rules…: the rules the search in the fields
// keeps beside the blacklists, in a plain text editor that checks them as
// they are typed and names the line at fault. Rules with a broken line
// cannot be kept.
class SearchRulesDialog : public QDialog
{
    Q_OBJECT

public:
    SearchRulesDialog(const QString &rules, QWidget *parent = nullptr);

    // The rules as typed, once accepted.
    QString rules() const;

    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *problemLabel() const { return m_problem; }
    QPushButton *okButton() const { return m_ok; }

private:
    void check();

    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_ok = nullptr;
};
