/*
 * Turns a handful of form fields into a Board and back. m_base carries what the fields do not
 * show, and board() lays the typed values over it; the API key travels apart through apiKey(). The
 * chosen family decides whether there is a user field and how the account fields are described.
 * problem() judges the result and stands before both ways out: accept() closes the dialog only
 * when it finds nothing, and test() asks the board only then.
 */
#include "boardeditor.h"

#include "board/boardfamilies.h"
#include "board/boardsettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrelpix;

namespace {

// Raises the first character and leaves the others alone. Empty text is returned as it is, since
// at(0) needs a character.
QString capitalized(const QString &text)
{
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

QLineEdit *lineEdit(QWidget *parent, const QString &name, const QString &spoken, const QString &description)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMinimumWidth(320);
    field->setAccessibleName(spoken);
    field->setAccessibleDescription(description);
    return field;
}

} // namespace

// With a board to edit, its values fill the fields and it becomes m_base; without one, m_base is a
// default Board and a box of well-known boards is offered to start from.
BoardEditor::BoardEditor(std::vector<Board> others, const std::optional<Board> &editing, const QString &apiKey,
                         QWidget *parent)
    : QDialog(parent)
    , m_others(std::move(others))
    , m_base(editing.value_or(Board{}))
{
    setObjectName(QStringLiteral("boardEditor"));
    const QString title = editing ? tr("Edit %1").arg(editing->name) : tr("Add a board");
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(tr("The name, family, address and account of a board"));

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    if (!editing) {
        m_knownBox = new QComboBox(this);
        m_knownBox->setObjectName(QStringLiteral("knownBoardBox"));
        m_knownBox->setAccessibleName(tr("Start from"));
        m_knownBox->setAccessibleDescription(tr("A well-known board whose family and address fill the fields"));
        m_knownBox->addItem(tr("Another board"));
        for (const Board &known : knownBoards()) {
            const bool taken = std::any_of(m_others.cbegin(), m_others.cend(),
                                           [&](const Board &b) { return b.isNamed(known.name); });
            // Built-in boards are there already, and problem() would refuse a name that is taken.
            if (known.builtIn || taken)
                continue;
            // Grows in step with the box, whose first item is no preset: item 1 is m_known[0].
            // fillFromKnown() relies on this.
            m_known.push_back(known);
            m_knownBox->addItem(known.name);
        }
        form->addRow(tr("&Start from"), m_knownBox);
    }
    m_name = lineEdit(this, QStringLiteral("nameEdit"), tr("Name"),
                      tr("How the board is shown in the service box and named on the command line"));
    form->addRow(tr("&Name"), m_name);
    m_family = new QComboBox(this);
    m_family->setObjectName(QStringLiteral("familyBox"));
    m_family->setAccessibleName(tr("Family"));
    m_family->setAccessibleDescription(tr("The kind of software the board runs"));
    // The key goes along as item data, since a Board stores the key and family() looks it up; the
    // display name is only shown.
    for (const BoardFamily *family : boardFamilies())
        m_family->addItem(family->displayName(), family->key());
    form->addRow(tr("&Family"), m_family);
    m_host = lineEdit(this, QStringLiteral("hostEdit"), tr("Address"),
                      tr("Host name or address of the board, as https://example.org/prefix"));
    form->addRow(tr("&Address"), m_host);
    m_user = lineEdit(this, QStringLiteral("userEdit"), tr("User"), QString());
    m_userCaption = new QLabel(this);
    // The caption is a widget of its own because showFamily() renames it and hides it with the
    // field. The buddy lets its & shortcut reach m_user.
    m_userCaption->setBuddy(m_user);
    form->addRow(m_userCaption, m_user);
    m_key = lineEdit(this, QStringLiteral("apiKeyEdit"), tr("API key"), QString());
    m_key->setEchoMode(QLineEdit::Password);
    form->addRow(tr("API &key"), m_key);

    m_test = new QPushButton(tr("&Test"), this);
    m_test->setObjectName(QStringLiteral("testButton"));
    // Push buttons in a dialog are auto-default, so Return in a field could otherwise press Test.
    m_test->setAutoDefault(false);
    m_test->setAccessibleDescription(
        tr("Asks the board at the address typed for one listing with this account and says whether it accepts it"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("resultLabel"));
    m_result->setWordWrap(true);
    m_result->setAccessibleDescription(tr("Test result"));
    form->addRow(m_test, m_result);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setWordWrap(true);
    m_problem->setAccessibleDescription(tr("Why the board cannot be kept as it is"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Keeps the board and closes the window"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleDescription(tr("Closes the window without a change"));
    connect(buttons, &QDialogButtonBox::accepted, this, &BoardEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    m_check = new AccountCheck(this);
    connect(m_test, &QPushButton::clicked, this, &BoardEditor::test);
    // Ends the wait begun in test(), whatever the answer was.
    connect(m_check, &AccountCheck::finished, this, [this](const AccountCheckResult &result) {
        m_test->setEnabled(true);
        m_result->setText(result.message);
    });
    connect(m_family, &QComboBox::currentIndexChanged, this, &BoardEditor::showFamily);
    if (m_knownBox)
        connect(m_knownBox, &QComboBox::currentIndexChanged, this, &BoardEditor::fillFromKnown);

    if (editing) {
        m_name->setText(editing->name);
        m_family->setCurrentIndex(m_family->findData(editing->family));
        m_host->setText(editing->host);
        m_user->setText(editing->account.user);
    }
    m_key->setText(apiKey);
    // Called outright, because choosing the index that is already current sends no signal.
    showFamily();
}

const BoardFamily *BoardEditor::family() const
{
    return boardFamily(m_family->currentData().toString());
}

// Item 0 is "Another board" and leaves the fields alone; item 3 takes m_known[2]. User and key are
// not touched.
void BoardEditor::fillFromKnown(int index)
{
    if (index <= 0 || index > int(m_known.size()))
        return;
    const Board &known = m_known[size_t(index - 1)];
    // Brings along the preset's values that have no field, such as its options; board() starts
    // from them.
    m_base = known;
    m_name->setText(known.name);
    m_family->setCurrentIndex(m_family->findData(known.family));
    m_host->setText(known.host);
}

void BoardEditor::showFamily()
{
    const BoardFamily *chosen = family();
    if (!chosen)
        return;
    const AccountFields fields = chosen->accountFields();
    // A family without a user key has accounts made of the API key alone. The user field is then
    // hidden but keeps its text, which board() leaves out.
    const bool hasUser = !fields.userKey.isEmpty();
    // The & makes the first letter the shortcut: a label "login" becomes "&Login".
    m_userCaption->setText(hasUser ? u'&' + capitalized(fields.userLabel) : QString());
    m_userCaption->setVisible(hasUser);
    m_user->setVisible(hasUser);
    m_user->setAccessibleName(capitalized(fields.userLabel));
    // The hints name the board; while the name is blank a general phrase stands in.
    const QString board = m_name->text().trimmed().isEmpty() ? tr("the board") : m_name->text().trimmed();
    m_user->setAccessibleDescription(fields.userHint.arg(board));
    m_key->setAccessibleDescription(fields.keyHint.arg(board));
}

Board BoardEditor::board() const
{
    Board board = m_base;
    // What comes out of the editor is an added board, whatever m_base was.
    board.builtIn = false;
    board.name = m_name->text().trimmed();
    board.group = boardGroup(board.name);
    // When no family is found, the family and options of m_base stay.
    if (const BoardFamily *chosen = family()) {
        // Options belong to the family they were set for, so a change of family drops them.
        if (board.family != chosen->key())
            board.options.clear();
        board.family = chosen->key();
        board.account.keyAlone = chosen->accountFields().userKey.isEmpty();
    }
    board.host = m_host->text().trimmed();
    board.account.user = board.account.keyAlone ? QString() : m_user->text().trimmed();
    // The key is handed over by apiKey() only, so that it does not get written along with the
    // board's other values.
    board.account.apiKey.clear();
    // Filled only when empty: a board renamed from A to B whose folder name is A keeps A, and a
    // new one takes its own name.
    if (board.folderName.isEmpty())
        board.folderName = board.name;
    return board;
}

QString BoardEditor::apiKey() const
{
    return m_key->text().trimmed();
}

// Reports the first problem found. The name comes first, because the settings group compared and
// used afterwards is made from it.
QString BoardEditor::problem() const
{
    const Board shown = board();
    // A group of just the prefix means the name gave nothing to build it from.
    if (shown.name.isEmpty() || shown.group == QStringLiteral("board."))
        return tr("The board needs a name with a letter or digit.");
    // Different names can lead to the same group, and two boards sharing one would share their
    // stored values.
    const auto clash = std::find_if(m_others.cbegin(), m_others.cend(), [&](const Board &other) {
        return other.isNamed(shown.name) || other.group == shown.group;
    });
    if (clash != m_others.cend())
        return tr("The name is too close to that of %1; choose another.").arg(clash->name);
    if (const QString bad = boardValueProblem(shown.hostKey(), shown.host); !bad.isEmpty())
        return tr("The address %1.").arg(bad);
    // Checked only for families with a user, and an empty user is accepted.
    if (!shown.userKey().isEmpty()) {
        if (const QString bad = boardValueProblem(shown.userKey(), shown.account.user);
            !shown.account.user.isEmpty() && !bad.isEmpty())
            return tr("The %1 %2.").arg(shown.adapter().accountFields().userLabel, bad);
    }
    if (const QString bad = boardValueProblem(shown.apiKeyKey(), apiKey()); !bad.isEmpty())
        return tr("The API key %1.").arg(bad);
    return {};
}

// Runs for OK. With a problem the base class is not called, so the dialog stays open and sends no
// accepted signal; BoardsDialog saves on that signal and so gets only boards that passed.
void BoardEditor::accept()
{
    const QString why = problem();
    if (why.isEmpty()) {
        QDialog::accept();
        return;
    }
    m_problem->setText(why);
    m_problem->show();
}

void BoardEditor::test()
{
    const QString why = problem();
    if (!why.isEmpty()) {
        m_result->setText(tr("Not asked: %1").arg(why));
        return;
    }
    // The board to be asked is the one case where the key is put back into the Board.
    Board asked = board();
    asked.account.apiKey = apiKey();
    // Off until finished arrives, so no second check starts from here while one is running.
    m_test->setEnabled(false);
    m_result->setText(tr("Asking %1\u2026").arg(asked.name));
    m_check->start(asked);
}
