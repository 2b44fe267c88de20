#include "searchform.h"
#include "ui_mainwindow.h"

#include "search/defaultpaths.h"
#include "search/presets.h"
#include "search/searchcontroller.h"
#include "search/submission.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

using namespace kestrelpix;

SearchForm::SearchForm(Ui::MainWindow *form, const std::vector<Board> &boards, QWidget *window)
    : QObject(window)
    , ui(form)
    , m_boards(boards)
    , m_window(window)
{
}

void SearchForm::addOptionsTo(QMenu *menu)
{
    const auto addOption = [menu](const QString &text, const QString &name, bool on) {
        QAction *action = menu->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(on);
        return action;
    };
    // Kept for the session; a saved search keeps the options it was saved with.
    m_skipExisting = addOption(tr("S&kip posts already in the folder"), QStringLiteral("skipExistingAction"), true);
    m_newOnly = addOption(tr("Only &new posts (stop at the first known page)"), QStringLiteral("newOnlyAction"),
                          false);
    m_verify = addOption(tr("&Verify files against the board's checksums"), QStringLiteral("verifyAction"), false);
    m_refetchDeleted = addOption(tr("Fetch &deleted files again"), QStringLiteral("refetchDeletedAction"), false);
    // All work on the files already there, which a batch that fetches
    // everything again does not look at.
    connect(m_skipExisting, &QAction::toggled, this, [this](bool on) {
        m_newOnly->setEnabled(on);
        m_verify->setEnabled(on);
        m_refetchDeleted->setEnabled(on);
    });
    menu->addSeparator();
    m_sidecarText = addOption(tr("Write each post's &tags beside its file (.txt)"),
                              QStringLiteral("sidecarTextAction"), false);
    m_sidecarJson = addOption(tr("Write each post as the board &listed it beside its file (.json)"),
                              QStringLiteral("sidecarJsonAction"), false);
}

const Board *SearchForm::board() const
{
    const int index = ui->chooseServiceComboBox->currentIndex();
    return index >= 0 && index < int(m_boards.size()) ? &m_boards[size_t(index)] : nullptr;
}

std::optional<SavedSearch> SearchForm::read() const
{
    const Board *chosen = board();
    if (!chosen)
        return std::nullopt;
    const Submission submission = SubmissionReader::read(*chosen, ui->tagsLineEdit->text(), ui->pagesLineEdit->text(),
                                                         ui->numLineEdit->text(), ui->setPathLineEdit->text());
    if (submission.problem == Submission::InvalidPageCount) {
        QMessageBox::information(m_window, tr("Invalid Pagecount"), submission.problemText);
        return std::nullopt;
    }
    if (submission.problem == Submission::InvalidPageLimit) {
        QMessageBox::information(m_window, tr("Invalid Pagelim"), submission.problemText);
        return std::nullopt;
    }
    SavedSearch search = SearchController::searchFor(
        *chosen, ui->tagsLineEdit->text(), ui->setPathLineEdit->text(), submission,
        ExistingFiles::from(m_skipExisting->isChecked(), m_newOnly->isChecked(), m_verify->isChecked()));
    search.sidecars = Sidecars{m_sidecarText->isChecked(), m_sidecarJson->isChecked()};
    return search;
}

bool SearchForm::verifyChecked() const
{
    return m_verify->isChecked();
}

void SearchForm::fillPresets(int index)
{
    if (index < 0 || index >= int(m_boards.size()))
        return;
    const Board &board = m_boards[size_t(index)];
    const BoardPreset presets = boardPreset(board);
    ui->pagesLineEdit->setText(presets.pages);
    ui->numLineEdit->setText(presets.limit);
    ui->setPathLineEdit->setText(defaultBasePath(board));
}
