/*
 * Types rules into the blacklist dialog as a user would and checks that a faulty line is reported,
 * blocks saving and, once corrected, lets the lists reach the file. The single test carries one
 * dialog through these steps, so each step depends on the text left by the one before.
 */
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "blacklistdialog.h"
#include "search/blacklists.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class BlacklistDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void theLineAtFaultIsNamedAsItIsTypedAndBlocksSaving();
};

void BlacklistDialogTest::theLineAtFaultIsNamedAsItIsTypedAndBlocksSaving()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"kestrelpix.ini"_s);
    BlacklistDialog dialog(path, {u"Gelbooru"_s, u"Danbooru"_s});

    QTest::keyClicks(dialog.editor(), u"comic english"_s);
    QTest::keyClick(dialog.editor(), Qt::Key_Return);
    QTest::keyClicks(dialog.editor(), u"score:<high"_s);
    QCOMPARE(dialog.problemLabel()->text(),
             u"Line 2: “score:<high”: “score:” takes a whole number: N, =N, <N, <=N, >N, >=N or N..M"_s);
    QVERIFY(!dialog.saveButton()->isEnabled());

    // Another list shown still names the broken one, and still cannot be saved.
    dialog.listChooser()->setCurrentIndex(2);
    // Index 2 is Danbooru: entry 0 is the list for every board, and the boards follow in
    // constructor order.
    QTest::keyClicks(dialog.editor(), u"rating:e"_s);
    QVERIFY(dialog.problemLabel()->text().startsWith(u"Every board: Line 2:"_s));
    QVERIFY(!dialog.saveButton()->isEnabled());

    dialog.listChooser()->setCurrentIndex(0);
    QCOMPARE(dialog.editor()->toPlainText(), u"comic english\nscore:<high"_s);
    dialog.editor()->moveCursor(QTextCursor::End);
    // Four backspaces take off “high”, so typing 0 turns “score:<high” into “score:<0”, which fits
    // the <N form.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(dialog.editor(), Qt::Key_Backspace);
    QTest::keyClicks(dialog.editor(), u"0"_s);
    QCOMPARE(dialog.problemLabel()->text(), QString());
    QVERIFY(dialog.saveButton()->isEnabled());

    dialog.saveButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // A new object loads the path again, so the comparison covers what was written to disk.
    Blacklists saved(path);
    QCOMPARE(saved.load(), QString());
    QCOMPARE(saved.text(), u"comic english\nscore:<0"_s);
    QCOMPARE(saved.text(u"Danbooru"_s), u"rating:e"_s);
}

QTEST_MAIN(BlacklistDialogTest)
#include "tst_blacklistdialog.moc"
