/*
 * Lets the user edit one search's rules as plain text and keeps OK disabled while they do not
 * parse. Each change of the text runs check(), which parses all of it again, marks the faulty
 * lines, describes the problem and sets the OK button. The caller runs the dialog and takes
 * rules() only if it was accepted, so Cancel changes nothing.
 */
#include "searchrulesdialog.h"

#include "blacklistdialog.h"
#include "search/postfilter.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace kestrelpix;

SearchRulesDialog::SearchRulesDialog(const QString &rules, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("This search's own rules"));
    auto *layout = new QVBoxLayout(this);
    auto *help = new QLabel(tr("This search leaves out its posts matching any of these rules, besides what the "
                               "blacklists leave out; saving the search keeps them with it. One rule a line, "
                               "written as in the blacklist (Search \u2192 Blacklist\u2026)."),
                            this);
    help->setWordWrap(true);
    layout->addWidget(help);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("searchRulesEditor"));
    m_editor->setAccessibleName(tr("Rules of this search"));
    m_editor->setAccessibleDescription(tr("One rule a line; a post matching one is not downloaded"));
    // Without wrapping, one line on the screen is one rule.
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setPlainText(rules);
    layout->addWidget(m_editor, 1);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("searchRulesProblem"));
    m_problem->setWordWrap(true);
    // A description holding < or & is shown as it is, not read as markup.
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem->setAccessibleDescription(tr("Which line is no rule, and why"));
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setAccessibleDescription(tr("Keeps the rules with the search in the fields"));
    layout->addWidget(buttons);
    // Connected only now, since check() uses the label and the OK button made above.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &SearchRulesDialog::check);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 320);
    // The rules passed in were set before the connection, so they are checked once here; otherwise
    // OK would start enabled even for broken ones.
    check();
}

QString SearchRulesDialog::rules() const
{
    return m_editor->toPlainText();
}

void SearchRulesDialog::check()
{
    const PostFilter::Parsed parsed = PostFilter::parse(m_editor->toPlainText());
    BlacklistDialog::markProblems(m_editor, parsed.problems);
    m_problem->setText(parsed.describe());
    m_ok->setEnabled(parsed.ok());
}
