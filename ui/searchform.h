#pragma once

#include <QObject>
#include <QString>

#include "board/board.h"
#include "engine/existingfiles.h"
#include "search/savedsearches.h"

#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace Ui {
class MainWindow;
}

// The search the user has typed: the fields of the window and the Search
// menu's choices about the files already there. An invalid field is told in
// a message box.
class SearchForm : public QObject
{
    Q_OBJECT

public:
    // boards: those of the service box, in its order; kept by the window.
    SearchForm(Ui::MainWindow *ui, const std::vector<kestrelpix::Board> &boards, QWidget *window);

    // Adds the choices about files already there to the Search menu.
    void addOptionsTo(QMenu *menu);

    // The board chosen, when it is one the window knows.
    const kestrelpix::Board *board() const;
    // The search in the fields, or nothing when a field was refused.
    std::optional<kestrelpix::SavedSearch> read() const;
    // Whether the user asked for files to be checked, which an update of
    // the saved searches does as well.
    bool verifyChecked() const;
    // Toggles whether files deleted from a folder since they were saved are
    // fetched again.
    QAction *refetchDeletedAction() const { return m_refetchDeleted; }
    // Fills the pages, posts per page and base folder for the board at this
    // index of the service box.
    void fillPresets(int index);
    // Puts a saved search into the fields and the Search menu's choices.
    void show(const kestrelpix::SavedSearch &search);
    // Edits the search's own rules in a dialog.
    void editRules();

private:
    void setRules(const QString &rules);

    Ui::MainWindow *ui;
    const std::vector<kestrelpix::Board> &m_boards;
    QWidget *m_window;
    QAction *m_skipExisting = nullptr;
    QAction *m_newOnly = nullptr;
    QAction *m_verify = nullptr;
    QAction *m_refetchDeleted = nullptr;
    QAction *m_sidecarText = nullptr;
    QAction *m_sidecarJson = nullptr;
    QAction *m_rulesAction = nullptr;
    // The search's own rules, one a line; kept with it when it is saved.
    QString m_rules;
    // What the last preset put in each field: a field still holding it was
    // not edited since, and takes the next board's preset.
    QString m_presetPages;
    QString m_presetLimit;
    QString m_presetPath;
};
