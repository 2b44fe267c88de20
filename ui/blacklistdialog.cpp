/*
 * Edits several blacklists through one text editor: the rules for every board, kept under an empty
 * name, and one list for each board. m_texts holds all of them while the dialog is open; each
 * keystroke is written back there, so switching lists in the chooser loses nothing. Every edit or
 * switch parses all the lists again, and Save stays off while one of them has a bad line. Nothing
 * reaches the store before save().
 */
#include "blacklistdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace kestrelpix;

BlacklistDialog::BlacklistDialog(const QString &settingsFile, const QStringList &boards, QWidget *parent)
    : QDialog(parent), m_store(settingsFile)
{
    setWindowTitle(tr("Blacklist"));
    // Read first, because the texts put into m_texts below come from the store.
    const QString loadProblem = m_store.load();

    auto *layout = new QVBoxLayout(this);
    auto *help = new QLabel(tr("Posts matching any rule are not downloaded. One rule a line: every word must "
                               "match; -tag must not be there; of ~a ~b at least one; * stands for any "
                               "characters; rating:, score:, width:, height:, id: and type: judge the post "
                               "itself (score:<0, width:>=1920, rating:q,e)."),
                            this);
    help->setWordWrap(true);
    layout->addWidget(help);

    m_chooser = new QComboBox(this);
    m_chooser->setAccessibleName(tr("Blacklist for"));
    // The empty item data doubles as the key of the common list in m_texts.
    m_chooser->addItem(tr("Every board"), QString());
    m_texts.insert(QString(), m_store.text());
    for (const QString &board : boards) {
        m_chooser->addItem(tr("Only %1").arg(board), board);
        m_texts.insert(board, m_store.text(board));
    }
    layout->addWidget(m_chooser);

    m_editor = new QPlainTextEdit(this);
    m_editor->setAccessibleName(tr("Rules"));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_editor, 1);

    m_problem = new QLabel(loadProblem, this);
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = buttons->button(QDialogButtonBox::Save);
    layout->addWidget(buttons);

    // Connected after the chooser is filled: the first addItem() changes the current index, and
    // showList() would then run before there is an editor.
    connect(m_chooser, &QComboBox::currentIndexChanged, this, &BlacklistDialog::showList);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_showing)
            return;
        m_texts.insert(currentBoard(), m_editor->toPlainText());
        check();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &BlacklistDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(560, 420);
    showList();
}

QString BlacklistDialog::currentBoard() const
{
    return m_chooser->currentData().toString();
}

// Replacing the text also clears the undo history, so undo cannot bring one board's rules into
// another's list. m_showing keeps textChanged from writing back what was only loaded, and check()
// is then called once by hand.
void BlacklistDialog::showList()
{
    m_showing = true;
    m_editor->setPlainText(m_texts.value(currentBoard()));
    m_showing = false;
    check();
}

void BlacklistDialog::check()
{
    // Lines at fault in the list shown are marked; every list must be whole
    // before any is saved.
    const PostFilter::Parsed shown = PostFilter::parse(m_editor->toPlainText());
    markProblems(m_editor, shown.problems);

    QStringList problems;
    problems.append(shown.describe());
    for (int i = 0; i < m_chooser->count(); ++i) {
        const QString board = m_chooser->itemData(i).toString();
        // The list on show was parsed from the editor above.
        if (board == currentBoard())
            continue;
        const PostFilter::Parsed other = PostFilter::parse(m_texts.value(board));
        if (!other.ok())
            problems.append(tr("%1: %2").arg(m_chooser->itemText(i), other.describe()));
    }
    // An empty description is no problem, yet left in the list it would keep Save off.
    problems.removeAll(QString());
    m_problem->setText(problems.join(u'\n'));
    m_save->setEnabled(problems.isEmpty());
}

void BlacklistDialog::markProblems(QPlainTextEdit *editor, const QList<RuleProblem> &problems)
{
    QList<QTextEdit::ExtraSelection> marks;
    for (const RuleProblem &problem : problems) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(editor->document()->findBlockByNumber(problem.line - 1));
        mark.format.setBackground(QColor(255, 0, 0, 60));
        // The cursor selects no text; this property makes the colour fill the whole line all the
        // same.
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks.append(mark);
    }
    // Replaces the marks set before, so an empty list of problems clears them.
    editor->setExtraSelections(marks);
}

void BlacklistDialog::save()
{
    // Every list is handed over, changed or not, an emptied one included.
    for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it)
        m_store.setText(it.key(), it.value());
    const QString problem = m_store.save();
    // On failure the dialog stays open with the texts, so Save can be pressed again.
    if (!problem.isEmpty()) {
        m_problem->setText(tr("The blacklist could not be saved: %1").arg(problem));
        return;
    }
    accept();
}
