#pragma once

#include <QDialog>

#include "board/board.h"
#include "engine/accountcheck.h"

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One board the user adds or changes: its name, family, address and
// account, with a check of the account against the address typed.
class BoardEditor : public QDialog
{
    Q_OBJECT

public:
    // others: every other board, whose names this one may not take.
    // editing: the board changed, or none for a new one; apiKey its key.
    BoardEditor(std::vector<kestrelpix::Board> others, const std::optional<kestrelpix::Board> &editing,
                const QString &apiKey, QWidget *parent = nullptr);

    // The board as the fields describe it, its key left out.
    kestrelpix::Board board() const;
    QString apiKey() const;

    void accept() override;

private:
    void fillFromKnown(int index);
    void showFamily();
    void test();
    // Why the fields do not make a usable board; empty when they do.
    QString problem() const;
    const kestrelpix::BoardFamily *family() const;

    std::vector<kestrelpix::Board> m_others;
    std::vector<kestrelpix::Board> m_known; // the presets of the known box, after its first item
    kestrelpix::Board m_base;               // what the fields do not show, kept
    QComboBox *m_knownBox = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_family = nullptr;
    QLineEdit *m_host = nullptr;
    QLabel *m_userCaption = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_key = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_problem = nullptr;
    kestrelpix::AccountCheck *m_check = nullptr;
};
