/*
 * Turns the search fields and the Search menu's options into a SavedSearch and back again.
 * addOptionsTo() has to run before read(), show() or editRules(), because it creates the actions
 * they use. read() lets SubmissionReader judge the typed text, then adds the sidecar choices and
 * the rules; show() puts a saved search's values back. The option for deleted files is in neither
 * and is only offered through its action. fillPresets() refills just those fields the user has
 * left alone.
 */
#include "searchform.h"
#include "ui_mainwindow.h"

#include "search/defaultpaths.h"
#include "search/presets.h"
#include "search/searchcontroller.h"
#include "search/submission.h"
#include "searchrulesdialog.h"
#include "search/postfilter.h"

#include <QAction>
#include <algorithm>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

using namespace kestrelpix;

SearchForm::SearchForm(Ui::MainWindow *form, const std::vector<Board> &boards, QWidget *window)
    : QObject(window)
    , ui(form)
    , m_boards(boards)
    , m_window(window)
{
    // The field is narrow; the whole folder shows when the pointer rests on it.
    connect(ui->setPathLineEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        ui->setPathLineEdit->setToolTip(QDir::toNativeSeparators(text));
    });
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
        // Disabling leaves the ticks as they are, so they are back unchanged when skipping is
        // turned on again. All three start enabled, which fits skipping being ticked from the
        // start, before this is connected.
        m_newOnly->setEnabled(on);
        m_verify->setEnabled(on);
        m_refetchDeleted->setEnabled(on);
    });
    menu->addSeparator();
    m_sidecarText = addOption(tr("Write each post's &tags beside its file (.txt)"),
                              QStringLiteral("sidecarTextAction"), false);
    m_sidecarJson = addOption(tr("Write each post as the board &listed it beside its file (.json)"),
                              QStringLiteral("sidecarJsonAction"), false);
    m_rulesAction = menu->addAction(QString(), this, &SearchForm::editRules);
    m_rulesAction->setObjectName(QStringLiteral("searchRulesAction"));
    setRules(QString());
}

void SearchForm::setRules(const QString &rules)
{
    m_rules = rules;
    // Counts the rules the parser made, not the lines typed: two rules give (2) in the menu, and
    // none leaves the number out.
    const int count = int(PostFilter::parse(rules).filter.rules().size());
    m_rulesAction->setText(count == 0 ? tr("This search's own &rules\u2026")
                                      : tr("This search's own &rules (%n)\u2026", nullptr, count));
}

void SearchForm::editRules()
{
    SearchRulesDialog dialog(m_rules, m_window);
    if (dialog.exec() == QDialog::Accepted)
        setRules(dialog.rules());
}

const Board *SearchForm::board() const
{
    const int index = ui->chooseServiceComboBox->currentIndex();
    // A combo box with nothing chosen has index -1, which gives null. The pointer leads into
    // m_boards, so it holds only while that list is unchanged.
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
    // searchFor() is not given the sidecar choices or the rules, so they are set on its result;
    // without this a saved search would lose them.
    search.sidecars = Sidecars{m_sidecarText->isChecked(), m_sidecarJson->isChecked()};
    search.rules = m_rules;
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
    // A field the user typed in since the last preset keeps what they typed.
    const auto apply = [](QLineEdit *field, QString &lastPreset, const QString &preset) {
        // If the last preset was 5 and the next is 10, a field still at 5 becomes 10 and one
        // changed to 7 stays 7. The new preset is remembered either way, so a third board's turn
        // compares with 10.
        if (field->text() == lastPreset)
            field->setText(preset);
        lastPreset = preset;
    };
    apply(ui->pagesLineEdit, m_presetPages, presets.pages);
    apply(ui->numLineEdit, m_presetLimit, presets.limit);
    apply(ui->setPathLineEdit, m_presetPath, defaultBasePath(board));
}

void SearchForm::show(const SavedSearch &search)
{
    // The board first: choosing it fills its presets, which the search's own
    // values then replace.
    const auto board = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                    [&](const Board &b) { return b.isNamed(search.board); });
    // The box lists the boards in the order of m_boards, so the position found is also its index.
    // An unknown board leaves the box as it was.
    if (board != m_boards.cend())
        ui->chooseServiceComboBox->setCurrentIndex(int(board - m_boards.cbegin()));
    ui->tagsLineEdit->setText(search.tags);
    ui->pagesLineEdit->setText(QString::number(search.pages));
    // The saved limit is put back only for a known board whose limits have sendsPageSize set;
    // otherwise the field keeps what it holds.
    if (board != m_boards.cend() && board->adapter().limits().sendsPageSize)
        ui->numLineEdit->setText(search.limit);
    // The remembered presets are not changed here, so a value that differs from its preset counts
    // as typed by the user, and the next board chosen leaves it alone.
    ui->setPathLineEdit->setText(search.basePath);
    m_skipExisting->setChecked(search.existing.skips());
    m_newOnly->setChecked(search.existing.newOnly());
    m_verify->setChecked(search.existing.verifies());
    m_sidecarText->setChecked(search.sidecars.text);
    m_sidecarJson->setChecked(search.sidecars.json);
    setRules(search.rules);
}
