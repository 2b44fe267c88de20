/*
 * Shows the saved searches as a table and turns button presses into signals or removals. refresh()
 * copies the controller's list into m_searches and builds one row per entry in the same order, so
 * a row number is also an index into that copy. chosen() relies on this match to turn selected
 * rows back into searches. Run, Run all and Edit only emit signals for a receiver to act on, while
 * Remove calls the controller directly and then reads the list again.
 */
#include "savedsearchesdialog.h"

#include "search/savedsearchtext.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace kestrelpix;

// The schedule function is kept and called on each refresh, the first time before the constructor
// returns, so it must be callable already, as must the controller be usable.
SavedSearchesDialog::SavedSearchesDialog(SearchController *controller, std::function<UpdateSchedule()> schedule,
                                         QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_schedule(std::move(schedule))
    , m_list(new QTreeWidget(this))
    , m_note(new QLabel(this))
    , m_run(new QPushButton(tr("&Run"), this))
    , m_edit(new QPushButton(tr("&Edit"), this))
    , m_remove(new QPushButton(tr("Re&move"), this))
    , m_runAll(new QPushButton(tr("Run &all"), this))
{
    setObjectName(QStringLiteral("savedSearchesDialog"));
    setWindowTitle(tr("Saved searches"));
    setAccessibleDescription(tr("Every saved search, when it last ran, what it found and when it is next due"));

    m_list->setObjectName(QStringLiteral("savedSearchList"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHeaderLabels({tr("Board"), tr("Tags"), tr("Folder"), tr("Options"), tr("Last run"), tr("Found"),
                             tr("Next due")});
    m_list->setAccessibleName(tr("Saved searches"));
    m_list->setAccessibleDescription(tr("Board, tags, folder, options, last run, what it found and next due"));
    m_note->setObjectName(QStringLiteral("savedSearchesNote"));
    m_note->setWordWrap(true);

    m_run->setObjectName(QStringLiteral("runButton"));
    m_run->setAccessibleDescription(tr("Fetches what is new for the chosen searches"));
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAccessibleDescription(
        tr("Puts the chosen search into the window's fields; Search \u2192 Save this search keeps the change"));
    m_remove->setObjectName(QStringLiteral("removeButton"));
    m_remove->setAccessibleDescription(tr("Forgets the chosen searches; their files stay where they are"));
    m_runAll->setObjectName(QStringLiteral("runAllButton"));
    m_runAll->setAccessibleDescription(tr("Fetches what is new for every saved search, one after another"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in the list could
    // press one of them, even Remove.
    for (QPushButton *button : {m_run, m_edit, m_remove, m_runAll})
        button->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {m_run, m_edit, m_remove, m_runAll})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close->button(QDialogButtonBox::Close)->setAccessibleDescription(tr("Closes the list"));
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_note);
    layout->addLayout(buttons);

    // The Close button has the reject role, so pressing it arrives as rejected, not accepted.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &SavedSearchesDialog::updateButtons);
    connect(m_run, &QPushButton::clicked, this, [this] { emit runRequested(chosen()); });
    connect(m_runAll, &QPushButton::clicked, this, [this] { emit runRequested(m_searches); });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        // Edit carries a single search, so the count is checked again here and nothing is emitted
        // for none or several.
        if (const QList<SavedSearch> searches = chosen(); searches.size() == 1)
            emit editRequested(searches.constFirst());
    });
    connect(m_remove, &QPushButton::clicked, this, &SavedSearchesDialog::removeChosen);
    resize(900, 360);
    refresh();
}

void SavedSearchesDialog::refresh()
{
    const SavedSearchList saved = m_controller->savedSearches();
    m_searches = saved.searches;
    const UpdateSchedule schedule = m_schedule();
    // Taken once, so that every row's next due is worked out against the same moment.
    const QDateTime now = m_controller->now();
    // Clearing drops the selection too, so after a refresh nothing is chosen until the user
    // selects again.
    m_list->clear();
    for (const SavedSearch &search : std::as_const(m_searches)) {
        auto *item = new QTreeWidgetItem(m_list);
        item->setText(0, SavedSearchText::board(search, m_controller->boards()));
        item->setText(1, search.tags);
        item->setText(2, QDir::toNativeSeparators(search.folder()));
        item->setToolTip(2, item->text(2));
        item->setText(3, SavedSearchText::options(search));
        item->setText(4, SavedSearchText::lastRun(search.lastRun));
        item->setText(5, SavedSearchText::found(search.lastRun));
        item->setText(6, SavedSearchText::nextDue(schedule, search.lastRun, now));
    }
    for (int column = 0; column < m_list->columnCount(); ++column)
        m_list->resizeColumnToContents(column);
    QString note = saved.problem;
    if (m_searches.isEmpty())
        note = tr("No saved searches yet: Search \u2192 Save this search keeps the one in the fields.");
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    updateButtons();
}

// Goes through the rows from the top, so the searches come in list order, not in the order they
// were clicked. Sorting the widget by itself would break the match between row and index.
QList<SavedSearch> SavedSearchesDialog::chosen() const
{
    QList<SavedSearch> searches;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        // The size check keeps at() within m_searches should the widget hold more rows than the
        // copy.
        if (m_list->topLevelItem(row)->isSelected() && row < m_searches.size())
            searches << m_searches.at(row);
    }
    return searches;
}

void SavedSearchesDialog::removeChosen()
{
    QStringList problems;
    // chosen() returns a list of its own, which stays whole while the controller removes entries.
    // One failure does not stop the rest: with three chosen and the second failing, the first and
    // third are still tried.
    for (const SavedSearch &search : chosen()) {
        const QString problem = m_controller->remove(search);
        if (!problem.isEmpty())
            problems << problem;
    }
    // Comes before the problems are shown, since refresh() sets the note itself and would
    // overwrite them.
    refresh();
    if (!problems.isEmpty()) {
        m_note->setText(problems.join(u'\n'));
        m_note->show();
    }
}

// Runs on a selection change and at the end of refresh(), so a sequence that starts or ends shows
// on the buttons at the next of these. With two rows selected and no sequence active, Run and
// Remove are enabled and Edit is not; during a sequence Remove stays enabled but Run does not.
void SavedSearchesDialog::updateButtons()
{
    const qsizetype count = chosen().size();
    m_run->setEnabled(count > 0 && !m_controller->sequenceActive());
    m_edit->setEnabled(count == 1);
    m_remove->setEnabled(count > 0);
    m_runAll->setEnabled(!m_searches.isEmpty() && !m_controller->sequenceActive());
}
