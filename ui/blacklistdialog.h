#pragma once

#include <QDialog>
#include <QHash>
#include <QStringList>

#include "search/blacklists.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Search → Blacklist…: the rules for every board and each board's own, in
// a plain text editor that checks them as they are typed and names the line
// at fault. Saving writes them to the settings file; lists with a broken
// line cannot be saved.
class BlacklistDialog : public QDialog
{
    Q_OBJECT

public:
    // `boards`: the names of the boards, in the order the window lists them.
    BlacklistDialog(const QString &settingsFile, const QStringList &boards, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    QComboBox *listChooser() const { return m_chooser; }
    QLabel *problemLabel() const { return m_problem; }
    QPushButton *saveButton() const { return m_save; }

    // Marks the lines of the editor that are no rule.
    static void markProblems(QPlainTextEdit *editor, const QList<kestrelpix::RuleProblem> &problems);

private:
    QString currentBoard() const; // empty: every board
    void showList();
    void check();
    void save();

    kestrelpix::Blacklists m_store;
    QHash<QString, QString> m_texts; // by board name; empty name: every board
    QComboBox *m_chooser = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_save = nullptr;
    bool m_showing = false;
};
