/*
 * Drives a real MainWindow through Qt Test and checks its object tree, stacking, tab order, board
 * presets, themed colours and accessible texts. A fresh, unstyled and hidden window is built
 * before each test row and destroyed after it, so rows share nothing but the application object.
 * Tests of the dark theme call applyTheme first, which swaps that window for a styled and shown
 * one; pointers looked up before the call would dangle. Widgets are looked up by object name, so
 * renaming one in the window breaks the tests that use it. The functions ending in _data supply
 * rows whose columns the matching test fetches by name.
 */
#include "testboards.h"
#include "mainwindow.h"
#include "search/defaultpaths.h"
#include "stylesheet.h"
#include "windowenvironment.h"

#include <QAccessible>
#include <QComboBox>
#include <QProgressBar>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The Num preset expected on Gelbooru. It is compared character for character, so the source must
// be read in the right encoding.
const QString gelbooruNum = u"ヾ(≧▽≦*)o"_s;

// A widget's place in a grid layout, in the argument order of QGridLayout::addWidget. The defaults
// mean "not in a grid": a placed widget has a row and column of zero or more.
struct Cell
{
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    // QCOMPARE needs an equality operator; the defaulted one compares all four numbers.
    friend bool operator==(const Cell &, const Cell &) = default;
};

// Looks the widget up in its parent's layout and gives the default Cell if that layout is missing,
// is no grid, or doesn't hold the widget. The widget must have a parent, as the pointer is
// followed unchecked.
Cell cellOf(const QWidget *widget)
{
    const auto *grid = qobject_cast<const QGridLayout *>(widget->parentWidget()->layout());
    if (!grid)
        return {};
    // indexOf gives -1 for a widget the grid doesn't manage, and that must not reach
    // getItemPosition, which would leave the cell unset.
    const int index = grid->indexOf(widget);
    if (index < 0)
        return {};
    Cell cell;
    // For the send button this fills in 0, 2, 3, 1: top row, third column, three rows high and one
    // column wide.
    grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

// Goes through the direct children only and keeps their own order, not that of the names passed
// in. Objects with other names are left out, so helpers that Qt adds for itself don't upset a
// comparison.
QStringList namedChildren(const QObject *parent, const QStringList &names)
{
    QStringList found;
    for (const QObject *child : parent->children()) {
        if (names.contains(child->objectName()))
            found << child->objectName();
    }
    return found;
}

} // namespace

// Makes Cell known to Qt's meta-type system, through which test-data columns pass their values.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Cell)

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup by these names around each data row, not just once per test
    // function.
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void creationOrder();
    void sendButtonIsAutoDefaultButNotDefault();
    void backdropIsShownUnscaled();
    void titleIconAndEmptyBars();
    void nothingIsHiddenUnderTheBackdrop_data();
    void nothingIsHiddenUnderTheBackdrop();
    void tabVisitsTheFieldsInOrder();

    void gelbooruPresetsAtStart();
    void switchingBoards_data();
    void switchingBoards();

    void darkThemeReachesTheWidgets_data();
    void darkThemeReachesTheWidgets();
    void textStandsOutFromItsGround_data();
    void textStandsOutFromItsGround();
    void theControlWithFocusWearsAFrame_data();
    void theControlWithFocusWearsAFrame();
    void everyControlHasANameAndADescription();
    void theServiceBoxShowsItsArrow();
    void menuOptionsShowTheirBoxTickedOrNot_data();
    void menuOptionsShowTheirBoxTickedOrNot();
    void labelsAreReadAsTheirText();

private:
    // Sets the sheet on the application before the window is built, so the window is styled from
    // the start. Assigning the new window destroys the one init made. It is shown but may not be
    // on screen yet, so callers wait for it to be exposed or active before they look at pixels or
    // focus.
    void applyTheme()
    {
        // A sheet the style-sheet parser rejects is dropped with nothing but a warning.
        QTest::failOnWarning(QRegularExpression(u"parse"_s, QRegularExpression::CaseInsensitiveOption));
        qApp->setStyleSheet(kestrelpix::readStyleSheet(kestrelpix::embeddedStyleSheetPath()));
        window = std::make_unique<MainWindow>(kestrelpix::testing::windowEnvironment(), u"/nonexistent/kestrelpix.ini"_s);
        window->show();
    }

    // Searches all descendants for an object of this type and name. A miss, or a match of the
    // wrong type, aborts the whole test program, which is why callers use the result without a
    // null check. The window keeps ownership.
    template<typename T>
    T *find(const QString &name) const
    {
        auto *object = window->findChild<T *>(name);
        if (!object)
            qFatal("no object %s", qPrintable(name));
        return object;
    }

    std::unique_ptr<MainWindow> window;
};

// Leaves the window hidden. Tests that need laid-out geometry, focus or painting show it
// themselves.
void MainWindowTest::init()
{
    window = std::make_unique<MainWindow>(kestrelpix::testing::windowEnvironment(), u"/nonexistent/kestrelpix.ini"_s);
}

void MainWindowTest::cleanup()
{
    // The window goes first, so clearing the sheet has no widgets of it left to restyle. Without
    // the clearing, the theme would leak into the next test's window.
    window.reset();
    qApp->setStyleSheet(QString());
}

// One row for each named object in the window. Layout rows give no geometry, cell or policy,
// because widgetTree returns before it compares those.
void MainWindowTest::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null where a layout places the widget
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QSizePolicy>("policy");
    QTest::addColumn<QString>("caption"); // null for widgets without one

    const QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Default policies are read from throwaway widgets instead of being written out, so the table
    // follows the Qt in use. Only fields and the button that depart from the defaults use the two
    // policies above.
    const QSizePolicy widget = QWidget().sizePolicy();
    const QSizePolicy label = QLabel().sizePolicy();
    const QSizePolicy lineEdit = QLineEdit().sizePolicy();
    const QSizePolicy comboBox = QComboBox().sizePolicy();
    const QSizePolicy textBrowser = QTextBrowser().sizePolicy();
    const QString none;

    // The typed parameters let a row write {} for a null rectangle or an empty Cell; streamed
    // directly, {} would have no type. The values must be streamed in the order the columns were
    // added.
    auto row = [](const char *what, const QString &name, const QByteArray &cls, const QString &parent,
                  QRect geometry, Cell cell, QSizePolicy policy, const QString &caption) {
        QTest::newRow(what) << name << cls << parent << geometry << cell << policy << caption;
    };
    row("the central widget belongs to the window", u"centralwidget"_s, "QWidget", u"MainWindow"_s,
        {}, {}, widget, none);
    // The rectangle is x, y, width and height in the parent's coordinates, so this block covers x
    // 10 to 260.
    row("the left block", u"layoutWidget"_s, "QWidget", u"centralwidget"_s,
        {10, 10, 251, 93}, {}, widget, none);
    row("the left block's grid", u"gridLayout_5"_s, "QGridLayout", u"layoutWidget"_s,
        {}, {}, {}, none);
    // Tags, Pages and Num take rows 0, 1 and 2 of this grid, and the button stands beside all
    // three.
    row("the send button spans three rows", u"sendPushButton"_s, "QPushButton", u"layoutWidget"_s,
        {}, {0, 2, 3, 1}, expanding, u"SEND IT"_s);
    row("the tags field", u"tagsLineEdit"_s, "QLineEdit", u"layoutWidget"_s,
        {}, {0, 1, 1, 1}, fixed, none);
    row("the num field", u"numLineEdit"_s, "QLineEdit", u"layoutWidget"_s,
        {}, {2, 1, 1, 1}, fixed, none);
    row("the pages label", u"pagesLabel"_s, "QLabel", u"layoutWidget"_s,
        {}, {1, 0, 1, 1}, label, u"Pages"_s);
    row("the pages field", u"pagesLineEdit"_s, "QLineEdit", u"layoutWidget"_s,
        {}, {1, 1, 1, 1}, fixed, none);
    row("the num label", u"numLabel"_s, "QLabel", u"layoutWidget"_s,
        {}, {2, 0, 1, 1}, label, u"Num"_s);
    row("the tags label", u"tagsLabel"_s, "QLabel", u"layoutWidget"_s,
        {}, {0, 0, 1, 1}, label, u"Tags"_s);
    row("the right block", u"layoutWidget1"_s, "QWidget", u"centralwidget"_s,
        {280, 10, 231, 67}, {}, widget, none);
    row("the right block's grid", u"gridLayout_4"_s, "QGridLayout", u"layoutWidget1"_s,
        {}, {}, {}, none);
    row("the base path label", u"setPathLabel"_s, "QLabel", u"layoutWidget1"_s,
        {}, {1, 0, 1, 1}, label, u"Basepath"_s);
    row("the service box", u"chooseServiceComboBox"_s, "QComboBox", u"layoutWidget1"_s,
        {}, {0, 1, 1, 1}, comboBox, none);
    row("the base path field", u"setPathLineEdit"_s, "QLineEdit", u"layoutWidget1"_s,
        {}, {1, 1, 1, 1}, lineEdit, none);
    row("the service label", u"chooseServiceLabel"_s, "QLabel", u"layoutWidget1"_s,
        {}, {0, 0, 1, 1}, label, u"Service"_s);
    row("the console under both blocks", u"consoleTextBrowser"_s, "QTextBrowser", u"centralwidget"_s,
        {10, 110, 501, 281}, {}, textBrowser, none);
    // The label starts at x 430 while the console runs to x 510, so the two share 81 columns. That
    // overlap is why the stacking order matters in creationOrder and
    // nothingIsHiddenUnderTheBackdrop.
    row("the backdrop reaches above the window", u"picLabel"_s, "QLabel", u"centralwidget"_s,
        {430, -160, 1121, 1041}, {}, label, u""_s);
    row("the menu bar", u"menubar"_s, "QMenuBar", u"MainWindow"_s,
        {0, 0, 1430, 20}, {}, QMenuBar().sizePolicy(), none);
    row("the status bar", u"statusbar"_s, "QStatusBar", u"MainWindow"_s,
        {}, {}, QStatusBar().sizePolicy(), none);
}

// Checks one object in stages: its name is unique, its class and parent match, and then either the
// layout rules or the widget rules apply. The window is never shown here, so the geometry is what
// construction left behind.
void MainWindowTest::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(Cell, cell);
    QFETCH(QSizePolicy, policy);
    QFETCH(QString, caption);

    const auto matches = window->findChildren<QObject *>(name);
    // Exactly one match is required, because findChild would quietly pick one of several objects
    // with the same name.
    QCOMPARE(matches.size(), 1);
    QObject *object = matches.first();
    QCOMPARE(QByteArray(object->metaObject()->className()), className);
    QCOMPARE(object->parent()->objectName(), parentName);

    // A layout is not a widget, so the checks below can't apply to it. It must instead be the
    // layout actually installed on its parent, with no margins.
    if (auto *layout = qobject_cast<QLayout *>(object)) {
        QCOMPARE(layout->parentWidget()->layout(), layout);
        QCOMPARE(layout->contentsMargins(), QMargins());
        return;
    }
    auto *widget = qobject_cast<QWidget *>(object);
    QVERIFY(widget);
    // Qt::Widget means the object is embedded in its parent; a dialog or tool window would have
    // another type.
    QCOMPARE(widget->windowType(), Qt::Widget);
    // Widgets placed by a grid have a null rectangle in the table, and their position is checked
    // through the cell instead.
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    // Also compared for widgets outside a grid, where both sides are the default Cell. Moving such
    // a widget into a grid therefore fails here.
    QCOMPARE(cellOf(widget), cell);
    QCOMPARE(widget->sizePolicy(), policy);
    // Only buttons and labels have a caption to compare; for other classes the column is ignored.
    if (const auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    else if (const auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), caption);
}

// Compares the order of children at each level. The list below is just a filter, so its own order
// has no effect on the results.
void MainWindowTest::creationOrder()
{
    const QStringList all{
        u"centralwidget"_s, u"layoutWidget"_s, u"gridLayout_5"_s, u"sendPushButton"_s,
        u"tagsLineEdit"_s, u"numLineEdit"_s, u"pagesLabel"_s, u"pagesLineEdit"_s,
        u"numLabel"_s, u"tagsLabel"_s, u"layoutWidget1"_s, u"gridLayout_4"_s,
        u"setPathLabel"_s, u"chooseServiceComboBox"_s, u"setPathLineEdit"_s,
        u"chooseServiceLabel"_s, u"consoleTextBrowser"_s, u"picLabel"_s, u"menubar"_s,
        u"statusbar"_s};

    QCOMPARE(namedChildren(window.get(), all),
             (QStringList{u"centralwidget"_s, u"menubar"_s, u"statusbar"_s}));
    // Siblings stack in this order: the backdrop lies beneath the blocks
    // and the console it reaches under.
    QCOMPARE(namedChildren(find<QWidget>(u"centralwidget"_s), all),
             (QStringList{u"picLabel"_s, u"layoutWidget"_s, u"layoutWidget1"_s,
                          u"consoleTextBrowser"_s}));
    // The grid is a child object of the block like the fields are, and it comes first because it
    // exists before them.
    QCOMPARE(namedChildren(find<QWidget>(u"layoutWidget"_s), all),
             (QStringList{u"gridLayout_5"_s, u"sendPushButton"_s, u"tagsLineEdit"_s,
                          u"numLineEdit"_s, u"pagesLabel"_s, u"pagesLineEdit"_s, u"numLabel"_s,
                          u"tagsLabel"_s}));
    QCOMPARE(namedChildren(find<QWidget>(u"layoutWidget1"_s), all),
             (QStringList{u"gridLayout_4"_s, u"setPathLabel"_s, u"chooseServiceComboBox"_s,
                          u"setPathLineEdit"_s, u"chooseServiceLabel"_s}));
}

// An auto-default button can be pressed with Return while it has the focus, without being marked
// as the window's default.
void MainWindowTest::sendButtonIsAutoDefaultButNotDefault()
{
    const auto *button = find<QPushButton>(u"sendPushButton"_s);
    QVERIFY(button->autoDefault());
    QVERIFY(!button->isDefault());
}

// The picture is larger than its label, 1919 by 1079 against 1121 by 1041, so the alignment
// decides which part shows. Left and vertically centred, it loses 798 columns on the right and 19
// rows each at top and bottom. Scaling would squeeze in the whole picture instead.
void MainWindowTest::backdropIsShownUnscaled()
{
    const auto *picture = find<QLabel>(u"picLabel"_s);
    QCOMPARE(picture->pixmap().size(), QSize(1919, 1079));
    QVERIFY(!picture->hasScaledContents());
    QCOMPARE(picture->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

void MainWindowTest::titleIconAndEmptyBars()
{
    QCOMPARE(window->windowTitle(), u"Kestrelpix v1.0"_s);
    QCOMPARE(window->size(), QSize(1430, 857));
#ifndef Q_OS_WIN
    QVERIFY(!window->windowIcon().isNull());
#endif
    // The menu bar holds only what was added to the original window.
    const QList<QAction *> menus = find<QMenuBar>(u"menubar"_s)->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus.at(0)->text(), u"&Board"_s);
    QCOMPARE(menus.at(1)->text(), u"&Search"_s);
    QVERIFY(find<QStatusBar>(u"statusbar"_s)->currentMessage().isEmpty());
    // Comparing pointers shows that the named objects are the ones installed in the window.
    // QMainWindow would otherwise create an empty menu bar or status bar when asked for one it
    // lacks.
    QCOMPARE(window->menuBar(), find<QMenuBar>(u"menubar"_s));
    QCOMPARE(window->statusBar(), find<QStatusBar>(u"statusbar"_s));
    QCOMPARE(window->centralWidget(), find<QWidget>(u"centralwidget"_s));
}

// The right block and the console reach past x 430, where the backdrop begins. The tags field and
// the send button belong to the left block, which ends at x 260, so the backdrop doesn't reach
// them.
void MainWindowTest::nothingIsHiddenUnderTheBackdrop_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the service box and its arrow") << u"chooseServiceComboBox"_s;
    QTest::newRow("the end of the base path field") << u"setPathLineEdit"_s;
    QTest::newRow("the console's right-hand side") << u"consoleTextBrowser"_s;
    QTest::newRow("the tags field") << u"tagsLineEdit"_s;
    QTest::newRow("the send button") << u"sendPushButton"_s;
}

// Samples points across the control and asks which widget is on top at each. The window is shown
// first because the grids must have placed their widgets before the positions mean anything.
void MainWindowTest::nothingIsHiddenUnderTheBackdrop()
{
    QFETCH(QString, name);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *central = find<QWidget>(u"centralwidget"_s);
    const auto *picture = find<QWidget>(u"picLabel"_s);
    const QWidget *control = find<QWidget>(name);
    // Whatever is on top at a point is what the user sees and clicks there.
    const QRect area(control->mapTo(central, QPoint(0, 0)), control->size());
    // An empty rectangle would skip both loops and let the test pass without looking at a single
    // point.
    QVERIFY(!area.isEmpty());
    // Testing each third pixel in both directions keeps this quick: the console, 501 by 281, takes
    // 167 by 94 points. A strip of overlap narrower than three pixels can fall between samples.
    for (int x = area.left(); x <= area.right(); x += 3) {
        for (int y = area.top(); y <= area.bottom(); y += 3) {
            // childAt expects coordinates of the central widget, hence the mapping above; controls
            // inside a block have positions relative to that block.
            const QWidget *top = central->childAt(x, y);
            QVERIFY2(top != picture, qPrintable(u"the backdrop covers %1 at %2,%3"_s.arg(name).arg(x).arg(y)));
        }
    }
}

// Walks the tab chain forwards and then back again with real key events. The window must be
// active, since otherwise the application has no focus widget to send keys to.
void MainWindowTest::tabVisitsTheFieldsInOrder()
{
    // This differs from the order in which the widgets are created, where the send button comes
    // first and Num precedes Pages. The window therefore has to set its tab order explicitly.
    const QStringList order{u"tagsLineEdit"_s, u"pagesLineEdit"_s, u"numLineEdit"_s,
                            u"sendPushButton"_s, u"chooseServiceComboBox"_s,
                            u"setPathLineEdit"_s, u"consoleTextBrowser"_s};
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    find<QWidget>(order.first())->setFocus();

    // The starting field counts as the first stop, so six key presses give the seven names.
    QStringList forward{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, order);

    // Starts on the console, where the forward walk ended. Names are put at the front, so the
    // finished list reads in the same order as the forward one.
    QStringList backward{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward, order);
}

// Checks the state straight after construction, before any switch of board. The board constants
// double as positions in the service box, so reordering its entries fails here.
void MainWindowTest::gelbooruPresetsAtStart()
{
    const auto *box = find<QComboBox>(u"chooseServiceComboBox"_s);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(kestrelpix::testing::Gelbooru), u"Gelbooru"_s);
    QCOMPARE(box->itemText(kestrelpix::testing::Danbooru), u"Danbooru"_s);
    QCOMPARE(box->currentIndex(), int(kestrelpix::testing::Gelbooru));

    QCOMPARE(find<QLineEdit>(u"pagesLineEdit"_s)->text(), u"5"_s);
    QCOMPARE(find<QLineEdit>(u"numLineEdit"_s)->text(), gelbooruNum);
    // The size counts UTF-16 units. A wrongly decoded source file would change it and so show up
    // here, even if the window's own text were damaged in the same way.
    QCOMPARE(gelbooruNum.size(), 8);
    QCOMPARE(find<QLineEdit>(u"setPathLineEdit"_s)->text(),
             kestrelpix::defaultBasePath(kestrelpix::testing::builtInBoard(kestrelpix::testing::Gelbooru)));
    QVERIFY(find<QLineEdit>(u"tagsLineEdit"_s)->text().isEmpty());
    QVERIFY(find<QTextBrowser>(u"consoleTextBrowser"_s)->toPlainText().isEmpty());
}

// The word "typed" in an expected list is a marker, not field text; the test replaces it with the
// character it really types.
void MainWindowTest::switchingBoards_data()
{
    QTest::addColumn<QStringList>("edited"); // the fields typed in before the switch
    QTest::addColumn<QStringList>("expected"); // pages, num, base path after Gelbooru → Danbooru; "typed": kept

    const QString typed = u"typed"_s;
    const QString danbooruPath = kestrelpix::defaultBasePath(kestrelpix::testing::builtInBoard(kestrelpix::testing::Danbooru));
    QTest::newRow("untouched fields take Danbooru's presets")
        << QStringList() << QStringList{u"10"_s, u"20"_s, danbooruPath};
    QTest::newRow("a typed Basepath and Pages stay; Num takes the preset")
        << QStringList{u"pagesLineEdit"_s, u"setPathLineEdit"_s} << QStringList{typed, u"20"_s, typed};
    QTest::newRow("every field typed in stays")
        << QStringList{u"pagesLineEdit"_s, u"numLineEdit"_s, u"setPathLineEdit"_s}
        << QStringList{typed, typed, typed};
}

// Switching boards must replace the fields the user left alone and keep the others. With Pages and
// Basepath edited, the three fields read 7, 20 and 7 after the switch to Danbooru.
void MainWindowTest::switchingBoards()
{
    QFETCH(QStringList, edited);
    QFETCH(QStringList, expected);

    auto *box = find<QComboBox>(u"chooseServiceComboBox"_s);
    const QList<QLineEdit *> fields{find<QLineEdit>(u"pagesLineEdit"_s),
                                    find<QLineEdit>(u"numLineEdit"_s),
                                    find<QLineEdit>(u"setPathLineEdit"_s)};
    auto *tags = find<QLineEdit>(u"tagsLineEdit"_s);

    box->setCurrentIndex(int(kestrelpix::testing::Gelbooru));
    for (QLineEdit *field : fields) {
        if (!edited.contains(field->objectName()))
            continue;
        // Emptied first because typed keys are added to the preset: Pages would otherwise become
        // 57 instead of 7.
        field->clear();
        // Key clicks make the field emit textEdited as a user's typing does. Calling setText would
        // emit only textChanged and wouldn't count as typing.
        QTest::keyClicks(field, u"7"_s);
    }
    // The tags belong to no board's presets, so they must come through the switch unchanged.
    QTest::keyClicks(tags, u"blue_sky rating:safe"_s);

    box->setCurrentIndex(int(kestrelpix::testing::Danbooru));
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(fields[i]->text(), expected[i] == u"typed" ? u"7"_s : expected[i]);
    QCOMPARE(tags->text(), u"blue_sky rating:safe"_s);
    // The narrow Basepath field shows its whole folder as a tooltip.
    QCOMPARE(fields[2]->toolTip(), QDir::toNativeSeparators(fields[2]->text()));

    // Back on Gelbooru, untouched fields take its presets again.
    box->setCurrentIndex(int(kestrelpix::testing::Gelbooru));
    // Pages goes from 10 back to 5. Only the untouched row checks this, as Pages was typed in on
    // the other rows.
    if (edited.isEmpty())
        QCOMPARE(fields[0]->text(), u"5"_s);
}

// Each row names one palette colour of one widget. A colour made from a plain number such as
// 0x151a1e is opaque, so no alpha has to be written.
void MainWindowTest::darkThemeReachesTheWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("the window is near-black") << u"MainWindow"_s << QPalette::Window << QColor(0x151a1e);
    QTest::newRow("labels are light grey") << u"tagsLabel"_s << QPalette::WindowText << QColor(0xd3dae3);
    QTest::newRow("fields are dark") << u"tagsLineEdit"_s << QPalette::Base << QColor(0x222b2e);
    QTest::newRow("field text is light grey") << u"setPathLineEdit"_s << QPalette::Text << QColor(0xd3dae3);
    QTest::newRow("the console is dark") << u"consoleTextBrowser"_s << QPalette::Base << QColor(0x222b2e);
    QTest::newRow("the button is dark") << u"sendPushButton"_s << QPalette::Button << QColor(0x222b2e);
    QTest::newRow("the button text is light grey") << u"sendPushButton"_s << QPalette::ButtonText << QColor(0xd3dae3);
    QTest::newRow("the status bar text is teal") << u"statusbar"_s << QPalette::WindowText << QColor(0x2aa6a6);
}

// Qt copies a style sheet's colours into the palettes of the widgets it applies to, so the palette
// shows whether a rule reached its widget without comparing pixels.
void MainWindowTest::darkThemeReachesTheWidgets()
{
    QFETCH(QString, name);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);

    applyTheme();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The window isn't among its own descendants, so find would abort the program for it.
    QWidget *widget = name == window->objectName() ? window.get() : find<QWidget>(name);
    QCOMPARE(widget->palette().color(role), colour);
}

namespace {

// Relative luminance, from 0 for black to 1 for white. Each sRGB channel is made linear before
// weighting, because the stored values aren't proportional to light. Alpha is ignored.
double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Gives the same ratio whichever colour comes first: 1 for equal colours and 1.05 / 0.05 = 21 for
// black and white. The added 0.05 also keeps a black colour from causing a division by zero.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Pairs each text colour with the ground it is drawn on. Palette roles differ by widget: labels
// use the window roles, fields the base roles and buttons the button roles.
void MainWindowTest::textStandsOutFromItsGround_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("text");
    QTest::addColumn<QPalette::ColorRole>("ground"); // a transparent ground shows the window's

    const auto row = [](const char *what, const QString &name, QPalette::ColorGroup group, QPalette::ColorRole text,
                        QPalette::ColorRole ground) { QTest::newRow(what) << name << group << text << ground; };
    row("a caption", u"tagsLabel"_s, QPalette::Active, QPalette::WindowText, QPalette::Window);
    row("a field", u"tagsLineEdit"_s, QPalette::Active, QPalette::Text, QPalette::Base);
    row("the send button", u"sendPushButton"_s, QPalette::Active, QPalette::ButtonText, QPalette::Button);
    row("the service box", u"chooseServiceComboBox"_s, QPalette::Active, QPalette::Text, QPalette::Base);
    row("the console", u"consoleTextBrowser"_s, QPalette::Active, QPalette::Text, QPalette::Base);
    row("the status text", u"statusLabel"_s, QPalette::Active, QPalette::WindowText, QPalette::Window);
    // Read from the disabled group, because a greyed-out button is drawn with those colours and
    // they are easily made too faint.
    row("the stop button while nothing runs", u"stopButton"_s, QPalette::Disabled, QPalette::ButtonText,
        QPalette::Button);
    row("the menu bar", u"menubar"_s, QPalette::Active, QPalette::ButtonText, QPalette::Button);
}

void MainWindowTest::textStandsOutFromItsGround()
{
    QFETCH(QString, name);
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, text);
    QFETCH(QPalette::ColorRole, ground);

    applyTheme();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QWidget *widget = find<QWidget>(name);
    QColor back = widget->palette().color(group, ground);
    // The luminance ignores alpha, so a fully transparent ground would be judged by colour values
    // that never reach the screen.
    if (back.alpha() == 0)
        back = window->palette().color(QPalette::Window);
    const QColor front = widget->palette().color(group, text);
    const double ratio = contrast(front, back);
    // 4.5 to 1 is the usual accessibility minimum for normal text. The theme's light grey 0xd3dae3
    // on 0x222b2e reaches about 10 to 1.
    QVERIFY2(ratio >= 4.5, qPrintable(u"%1 on %2 is %3:1"_s.arg(front.name(), back.name()).arg(ratio, 0, 'f', 2)));
}

// The same seven controls that the tab order visits, so each stop of the keyboard is shown to be
// visible.
void MainWindowTest::theControlWithFocusWearsAFrame_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : {u"tagsLineEdit"_s, u"pagesLineEdit"_s, u"numLineEdit"_s, u"sendPushButton"_s,
                                u"chooseServiceComboBox"_s, u"setPathLineEdit"_s, u"consoleTextBrowser"_s})
        QTest::newRow(qPrintable(name)) << name;
}

void MainWindowTest::theControlWithFocusWearsAFrame()
{
    QFETCH(QString, name);
    applyTheme();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QWidget *widget = find<QWidget>(name);
    // Somewhere for the focus to go afterwards. It must not be the control under test, or that
    // control would never lose its focus.
    QWidget *elsewhere = find<QWidget>(name == u"tagsLineEdit"_s ? u"pagesLineEdit"_s : u"tagsLineEdit"_s);

    // The frame is two pixels of white along the edge; without focus the
    // edge is the plain one-pixel border on the dark ground.
    const auto edge = [widget] {
        // Paints the widget afresh on each call, so the same lambda serves before and after the
        // focus moves. It samples the two leftmost pixels and the second from the right, at half
        // height and so clear of the corners.
        const QImage image = widget->grab().toImage();
        const int middle = image.height() / 2;
        return QList<QColor>{image.pixelColor(0, middle), image.pixelColor(1, middle),
                             image.pixelColor(image.width() - 2, middle)};
    };
    widget->setFocus(Qt::TabFocusReason);
    // Focus changes may arrive through the event loop, so this retries for a while instead of
    // checking once.
    QTRY_VERIFY(widget->hasFocus());
    for (const QColor &colour : edge())
        QCOMPARE(colour, QColor(Qt::white));

    elsewhere->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!widget->hasFocus());
    // Only the second pixel is tested: the outermost one belongs to a border in both states, while
    // this one is frame with focus and ground without it.
    QVERIFY(edge().at(1) != QColor(Qt::white));
}

// Counts light pixels in the rendered box, since a missing arrow image would leave no trace in the
// palette.
void MainWindowTest::theServiceBoxShowsItsArrow()
{
    applyTheme();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *box = find<QComboBox>(u"chooseServiceComboBox"_s);
    const QImage image = box->grab().toImage();
    // The drop-down part at the right end: a light arrow on its dark ground.
    int light = 0;
    // A strip 16 pixels wide. Two pixels are left off at the right, top and bottom so that a light
    // border can't be counted as the arrow. A dark ground such as 0x222b2e has a lightness of 40,
    // far below the limit of 180.
    for (int x = image.width() - 18; x < image.width() - 2; ++x) {
        for (int y = 2; y < image.height() - 2; ++y)
            light += image.pixelColor(x, y).lightness() > 180 ? 1 : 0;
    }
    QVERIFY2(light >= 12, qPrintable(QString::number(light)));
}

void MainWindowTest::everyControlHasANameAndADescription()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Counted so that the loop can't pass by matching nothing. Fifteen of the objects in
    // widgetTree_data are controls, and at least four more must come from the status bar.
    int checked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
            || qobject_cast<QComboBox *>(widget) || qobject_cast<QTextEdit *>(widget)
            || qobject_cast<QLabel *>(widget) || qobject_cast<QProgressBar *>(widget)
            || qobject_cast<QMenuBar *>(widget) || qobject_cast<QStatusBar *>(widget);
        // The toolkit's own inner parts (named qt_...) speak for themselves.
        if (!control || widget->objectName().isEmpty() || widget->objectName().startsWith(u"qt_"_s))
            continue;
        // Qt owns the interface and keeps it in its cache, so it must not be deleted here.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        // A label is read as its text; the status line has none before the first batch.
        const auto *label = qobject_cast<QLabel *>(widget);
        // An empty label is let off having a name, but one with a picture is not: the backdrop has
        // no text and still needs one.
        if (!label || !label->text().isEmpty() || !label->pixmap().isNull())
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        // Unlike the name, a description is required even while a label is still empty.
        QVERIFY2(!accessible->text(QAccessible::Description).isEmpty(), qPrintable(widget->objectName()));
        ++checked;
    }
    // The window's twenty objects less its containers and layouts, and the
    // status bar's additions.
    QVERIFY2(checked >= 19, qPrintable(QString::number(checked)));
}

void MainWindowTest::menuOptionsShowTheirBoxTickedOrNot_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("an option that is off shows an empty box") << false;
    QTest::newRow("an option that is on shows a filled box") << true;
}

// Opens the real menu and counts pixels of the accent colour beside the option. An unticked option
// must still show its outline, so the count has a lower limit in both cases.
void MainWindowTest::menuOptionsShowTheirBoxTickedOrNot()
{
    QFETCH(bool, on);
    applyTheme();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *menu = find<QMenu>(u"searchMenu"_s);
    QAction *option = find<QAction>(u"verifyAction"_s);
    // Set before the menu opens, so that its first painting already shows the wanted state.
    option->setChecked(on);
    // popup returns at once, whereas exec would block here until the menu was closed.
    menu->popup(window->mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The box sits in the item's left margin, before the text.
    const QRect item = menu->actionGeometry(option);
    const QImage image = menu->grab(QRect(item.left(), item.top(), 24, item.height())).toImage();
    const QColor accent(u"#4fa08b"_s);
    // Only exact matches with the accent count, not blended edge pixels. As an example of the gap
    // between the limits, a one-pixel outline 11 pixels square has 40 pixels and the same square
    // filled has 121.
    int accentPixels = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y)
            accentPixels += image.pixelColor(x, y) == accent ? 1 : 0;
    }
    // Hidden before the checks, because a failed check returns from the function at once and would
    // leave the popup open.
    menu->hide();
    // The frame alone is some forty pixels; a filled box over a hundred.
    if (on)
        QVERIFY2(accentPixels >= 100, qPrintable(QString::number(accentPixels)));
    else
        QVERIFY2(accentPixels >= 30 && accentPixels < 100, qPrintable(QString::number(accentPixels)));
}

// Compares each label's spoken name with its visible text. Labels without text are passed over:
// the backdrop is named separately, and an empty status line has nothing to read.
void MainWindowTest::labelsAreReadAsTheirText()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    int read = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        QVERIFY(accessible);
        // What a screen reader says is what the label shows, less the
        // shortcut's ampersand.
        QCOMPARE(accessible->text(QAccessible::Name), QString(label->text()).remove(u'&'));
        ++read;
    }
    // The window has five captions: Tags, Pages, Num, Service and Basepath. Fewer would mean that
    // the loop missed some.
    QVERIFY(read >= 5);
}

// Creates a full QApplication, which widgets need. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
