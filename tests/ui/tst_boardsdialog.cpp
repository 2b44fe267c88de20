/*
 * Drives the main window and its boards dialog through their widgets, then checks the settings
 * file, the in-memory keyring and the service box. A session object owns the window and wraps the
 * clicks; its dialog helpers work only between a successful openBoards() and close(). The test
 * class gives each run its own settings path, which the window, the file checks and the seeding
 * helper share. One test also downloads from a local test board, to show that the stored account
 * is really sent.
 */
#include "boardeditor.h"
#include "boardsdialog.h"
#include "mainwindow.h"
#include "memorysecretstore.h"
#include "testboardthread.h"
#include "testfiles.h"
#include "windowenvironment.h"

#include "board/boardsettings.h"

#include <QAction>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::MemorySecretStore;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::readFile;

namespace {

// A distinctive text, so that a plain search through a file's bytes shows whether the key was
// written there.
const QString boardKey = u"mine-key-7f3a"_s;

// The window with its keyring stand-in, and Board → Boards… as the user
// opens it.
struct Session {
    std::unique_ptr<MainWindow> window;
    // Turns null when the dialog is destroyed, which is what close() waits for. The helpers below
    // dereference it unchecked, so openBoards() must have returned true first.
    QPointer<BoardsDialog> dialog;

    // The keyring is passed as a plain pointer and stays the caller's. Tests declare it before the
    // session, so it is destroyed after the window.
    Session(MemorySecretStore *keyring, const QProcessEnvironment &env)
        : window(std::make_unique<MainWindow>(env, settingsFilePath(env), keyring))
    {
        window->show();
    }

    bool openBoards()
    {
        auto *action = window->findChild<QAction *>(u"boardsAction"_s);
        // A disabled action ignores trigger(), so the wait has to come first.
        if (!QTest::qWaitFor([action] { return action->isEnabled(); }))
            return false;
        action->trigger();
        // The lookup follows trigger() directly, so the action has to open the dialog without
        // blocking; a nested event loop would hold the test here.
        dialog = window->findChild<BoardsDialog *>();
        return dialog && dialog->isVisible();
    }

    QPushButton *button(const QString &name) const { return dialog->findChild<QPushButton *>(name); }
    QListWidget *list() const { return dialog->findChild<QListWidget *>(u"boardList"_s); }

    // Selects the first row whose text is the name followed by a space and a dash. With the
    // separator in the prefix, “Keep” cannot match a row for “Keeper”. Without a match the
    // selection stays as it was.
    bool choose(const QString &name)
    {
        for (int row = 0; row < list()->count(); ++row) {
            if (list()->item(row)->text().startsWith(name + u" \u2014"_s)) {
                list()->setCurrentRow(row);
                return true;
            }
        }
        return false;
    }

    // Opens the editor with one of the dialog's buttons.
    BoardEditor *editor(const QString &buttonName)
    {
        // click() runs the connected slots before it returns, so an editor opened by them can be
        // found at once. The result is null if there is none.
        button(buttonName)->click();
        return dialog->findChild<BoardEditor *>();
    }

    // Fills the editor and keeps the board; true once the list shows it.
    bool keep(BoardEditor *editor, const QString &name, const QString &host, const QString &user, const QString &key)
    {
        // Counted before OK is clicked, because an added board is recognised by the changed row
        // count.
        const int before = list()->count();
        editor->findChild<QLineEdit *>(u"nameEdit"_s)->setText(name);
        auto *family = editor->findChild<QComboBox *>(u"familyBox"_s);
        // The family is picked by its stored id, not by the text shown. Boards kept through this
        // helper are therefore always of the gelbooru family.
        family->setCurrentIndex(family->findData(u"gelbooru"_s));
        editor->findChild<QLineEdit *>(u"hostEdit"_s)->setText(host);
        editor->findChild<QLineEdit *>(u"userEdit"_s)->setText(user);
        editor->findChild<QLineEdit *>(u"apiKeyEdit"_s)->setText(key);
        // The editor may be deleted once OK is accepted; the guarded pointer reports that, where
        // the raw one would dangle.
        QPointer<BoardEditor> guarded(editor);
        editor->findChild<QPushButton *>(u"okButton"_s)->click();
        // Waits for the editor to be gone and the add button to be usable again. Adding changes
        // the count, for example from 3 to 4, and that is enough. An edit leaves the count alone,
        // so choose() looks for the name instead, and also selects that row.
        return QTest::qWaitFor([&] {
            return !guarded && button(u"addButton"_s)->isEnabled() && (before != list()->count() || choose(name));
        });
    }

    bool close()
    {
        button(u"closeButton"_s)->click();
        // Waits for the dialog to be destroyed, not merely hidden.
        return QTest::qWaitFor([this] { return !dialog; });
    }

    QStringList serviceBox() const
    {
        auto *box = window->findChild<QComboBox *>(u"chooseServiceComboBox"_s);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }

    // Runs a one-page batch on the named board and gives the status line.
    QString runBatch(const QString &board, const QString &folder)
    {
        auto *box = window->findChild<QComboBox *>(u"chooseServiceComboBox"_s);
        box->setCurrentIndex(box->findText(board));
        window->findChild<QLineEdit *>(u"tagsLineEdit"_s)->setText(u"kestrel"_s);
        window->findChild<QLineEdit *>(u"pagesLineEdit"_s)->setText(u"1"_s);
        window->findChild<QLineEdit *>(u"setPathLineEdit"_s)->setText(folder);
        window->findChild<QPushButton *>(u"sendPushButton"_s)->click();
        auto *status = window->statusBar()->findChild<QLabel *>(u"statusLabel"_s);
        auto *stop = window->statusBar()->findChild<QPushButton *>(u"stopButton"_s);
        // The end of a run is read from a disabled stop button, so a check made right after the
        // click could pass before the batch has begun. This pause keeps the event loop running
        // meanwhile.
        QTest::qWait(50);
        // After 20 seconds the text gets a prefix instead of the test hanging, and the caller's
        // failure message then shows how far the batch came.
        if (!QTest::qWaitFor([stop] { return !stop->isEnabled(); }, 20000))
            return u"still running: "_s + status->text();
        return status->text();
    }
};

} // namespace

// The temporary folder lasts as long as the test object and is shared by its tests; the paths and
// the environment are set anew by init().
class BoardsDialogTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_settings;
    QString m_accounts;
    QProcessEnvironment m_env;

    void writeSettings(const QByteArray &text)
    {
        // Opening for writing alone empties an existing file. The file object closes at the end of
        // this function, so the text is on disk before a window is created.
        QFile file(m_settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
    }

private slots:
    // Qt Test calls this before each test function and again for each data row. The folder name
    // joins the function and the row's tag, so two rows of one test never see each other's
    // settings. Without data the tag is empty and the name just ends in a hyphen.
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                                              + QString::fromLatin1(QTest::currentDataTag()));
        QDir().mkpath(folder);
        m_settings = folder + u"/kestrelpix.ini"_s;
        m_accounts = folder + u"/kestrelpix-accounts.ini"_s;
        m_env = kestrelpix::testing::windowEnvironment({}, m_settings);
    }

    void anAddedBoardRunsWithItsAccountAfterTheBuiltIns()
    {
        TestBoardOptions options;
        // These two posts are the ones counted as “2 saved” in the first run and “2 linked” in the
        // second.
        options.postCount = 2;
        options.requireGelbooruKey = true;
        TestBoardThread board(options);
        // An unrelated setting that has to survive when the board's group is added to the same
        // file.
        writeSettings("[downloads]\njobs=2\n");

        // Declared outside the inner block, so the secrets outlive the first window and the second
        // can read them.
        MemorySecretStore keyring;
        {
            Session s(&keyring, m_env);
            QCOMPARE(s.serviceBox(), QStringList({u"Gelbooru"_s, u"Danbooru"_s}));
            QVERIFY(s.openBoards());
            BoardEditor *editor = s.editor(u"addButton"_s);
            QVERIFY(editor);
            QVERIFY(s.keep(editor, u"My Board"_s, board.baseUrl(), u"4242"_s, boardKey));
            QVERIFY(s.close());
            QCOMPARE(s.serviceBox(), QStringList({u"Gelbooru"_s, u"Danbooru"_s, u"My Board"_s}));

            // The board's values are in its group, the key only in the keyring.
            const QByteArray settings = readFile(m_settings);
            // The group name comes from the board's name in lower case with a hyphen for the
            // space: “My Board” becomes board.my-board.
            QVERIFY2(settings.contains("[board.my-board]") && settings.contains("user_id=4242")
                         && settings.contains("jobs=2") && !settings.contains(boardKey.toUtf8()),
                     settings.constData());
            QVERIFY(!readFile(m_accounts).contains(boardKey.toUtf8()));
            QVERIFY(keyring.secrets.values().contains(boardKey));

            const QString line = s.runBatch(u"My Board"_s, m_dir.filePath(u"added-first"_s));
            QVERIFY2(line.contains(u"2 saved, 0 failed"_s), qPrintable(line));
        }
        // As after a restart: the board is listed again and its key read back.
        Session again(&keyring, m_env);
        QCOMPARE(again.serviceBox(), QStringList({u"Gelbooru"_s, u"Danbooru"_s, u"My Board"_s}));
        // The library of the same environment knows the files: they are linked.
        const QString line = again.runBatch(u"My Board"_s, m_dir.filePath(u"added-again"_s));
        QVERIFY2(line.contains(u"0 failed"_s) && line.contains(u"2 linked"_s), qPrintable(line));
        const auto requests = board->requests();
        QVERIFY(!requests.isEmpty());
        for (const auto &request : requests) {
            // Requests without a key are passed over, but those that carry one must have the right
            // key and user.
            if (request.hasQueryItem(u"api_key"_s)) {
                QCOMPARE(request.queryValue(u"api_key"_s), boardKey);
                QCOMPARE(request.queryValue(u"user_id"_s), u"4242"_s);
            }
        }
        // Keeps the loop above from passing on nothing: at least the first request must have
        // carried the key.
        QVERIFY(requests.first().hasQueryItem(u"api_key"_s));
    }

    void editingAndRemovingKeepTheRestOfTheFile_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::newRow("a renamed board takes its key to its new group") << false;
        QTest::newRow("a removed board leaves no group and no key") << true;
    }

    void editingAndRemovingKeepTheRestOfTheFile()
    {
        QFETCH(bool, remove);
        // With the two built-in boards this makes three rows. Adding “Mine” makes four, and
        // removing it has to bring the list back to three.
        writeSettings("[downloads]\njobs=2\n\n[board.keep]\nname=Keep\nfamily=danbooru\nhost=keep.example\n");
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        QVERIFY(s.keep(s.editor(u"addButton"_s), u"Mine"_s, u"mine.example"_s, u"7"_s, boardKey));
        QVERIFY(s.choose(u"Mine"_s));
        if (remove) {
            s.button(u"removeButton"_s)->click();
            QTRY_COMPARE(s.list()->count(), 3);
        } else {
            // The edit button acts on the row chosen above. The count stays at four, so keep()
            // finishes by finding “Other” in the list.
            QVERIFY(s.keep(s.editor(u"editButton"_s), u"Other"_s, u"other.example"_s, u"8"_s, boardKey));
        }
        QVERIFY(s.close());

        const QByteArray settings = readFile(m_settings);
        // Comparing with remove covers both rows: the new group must be present after the rename
        // and absent after the removal. The old group must be gone either way.
        QVERIFY2(settings.contains("jobs=2") && settings.contains("[board.keep]") && !settings.contains("[board.mine]")
                     && settings.contains("[board.other]") != remove && !settings.contains(boardKey.toUtf8()),
                 settings.constData());
        const QStringList boxWithout = {u"Gelbooru"_s, u"Danbooru"_s, u"Keep"_s};
        QCOMPARE(s.serviceBox(), remove ? boxWithout : boxWithout + QStringList{u"Other"_s});
        QStringList keyNames = keyring.secrets.keys();
        // One entry after a rename means that the key stored under the old group was dropped, not
        // left beside the new one.
        QCOMPARE(keyNames.size(), remove ? 0 : 1);
        if (!remove) {
            QVERIFY2(keyNames.first().endsWith(u":board.other/api_key"_s), qPrintable(keyNames.first()));
            // The key is handed in under its group/key name, as the settings file does not hold
            // it; loading then has to join it with the user from the file.
            const SettingsResult loaded = loadSettings(m_env, {{u"board.other/api_key"_s, boardKey}});
            QCOMPARE(loaded.settings.board(u"other"_s)->account.user, u"8"_s);
            QCOMPARE(loaded.settings.board(u"other"_s)->account.apiKey, boardKey);
        }
    }

    void anEditedBoardsKeyLeavesTheSettingsFile()
    {
        // Here the key starts out in the settings file itself. Keeping the board through the
        // editor with unchanged values has to move it to the keyring.
        writeSettings("[board.keep]\nname=Keep\nfamily=gelbooru\nhost=keep.example\nuser_id=5\napi_key=" + boardKey.toUtf8()
                      + "\n");
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        QVERIFY(s.choose(u"Keep"_s));
        BoardEditor *editor = s.editor(u"editButton"_s);
        QCOMPARE(editor->apiKey(), boardKey);
        // Name and count do not change, so here keep() really waits for the editor to close and
        // the add button to return.
        QVERIFY(s.keep(editor, u"Keep"_s, u"keep.example"_s, u"5"_s, boardKey));
        const QByteArray settings = readFile(m_settings);
        QVERIFY2(settings.contains("user_id=5") && !settings.contains(boardKey.toUtf8()), settings.constData());
        QCOMPARE(keyring.secrets.values(), QStringList{boardKey});
    }

    void onlyAddedBoardsAreChangedHere_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<bool>("changeable");
        QTest::newRow("Gelbooru is built in") << u"Gelbooru"_s << false;
        QTest::newRow("Danbooru is built in") << u"Danbooru"_s << false;
        QTest::newRow("a board from the settings file") << u"Keep"_s << true;
    }

    void onlyAddedBoardsAreChangedHere()
    {
        QFETCH(QString, board);
        QFETCH(bool, changeable);
        writeSettings("[board.keep]\nname=Keep\nfamily=danbooru\nhost=keep.example\n");
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        // Two built-in boards come first, followed by the one from the file.
        QCOMPARE(s.list()->count(), 3);
        QVERIFY(s.list()->item(0)->text().startsWith(u"Gelbooru"_s));
        QVERIFY(s.list()->item(1)->text().startsWith(u"Danbooru"_s));
        QVERIFY(s.choose(board));
        // Read straight after the selection, without waiting, so the buttons have to follow the
        // current row at once.
        QCOMPARE(s.button(u"removeButton"_s)->isEnabled(), changeable);
        QCOMPARE(s.button(u"editButton"_s)->isEnabled(), changeable);
    }

    // Saving the accounts dialog must leave alone a key that belongs to an added board and not to
    // that dialog.
    void savingTheAccountsKeepsAnAddedBoardsKey()
    {
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        QVERIFY(s.keep(s.editor(u"addButton"_s), u"Mine"_s, u"mine.example"_s, u"7"_s, boardKey));
        QVERIFY(s.close());
        s.window->findChild<QAction *>(u"accountsAction"_s)->trigger();
        auto *accounts = s.window->findChild<QDialog *>(u"accountsDialog"_s);
        QVERIFY(accounts);
        auto *save = accounts->findChild<QPushButton *>(u"saveButton"_s);
        // The save button may become usable only some time after the dialog opens, and clicking it
        // while disabled would do nothing.
        QTRY_VERIFY(save->isEnabled());
        QPointer<QDialog> guarded(accounts);
        save->click();
        // Either way of closing counts: the dialog may be deleted or just hidden.
        QTRY_VERIFY(!guarded || !guarded->isVisible());
        // Comparing the whole list also shows that the untouched account fields added no entry of
        // their own.
        QCOMPARE(keyring.secrets.values(), QStringList{boardKey});
    }

    void aKnownBoardFillsFamilyAndAddress()
    {
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        BoardEditor *editor = s.editor(u"addButton"_s);
        auto *known = editor->findChild<QComboBox *>(u"knownBoardBox"_s);
        // A board that is already built in is not offered as a known one.
        QVERIFY(known->findText(u"Gelbooru"_s) < 0);
        // Changing the index is the only input here; family, address, name and group must all
        // follow from it.
        known->setCurrentIndex(known->findText(u"e621"_s));
        QCOMPARE(editor->findChild<QComboBox *>(u"familyBox"_s)->currentData().toString(), u"e621"_s);
        QCOMPARE(editor->findChild<QLineEdit *>(u"hostEdit"_s)->text(), u"e621.net"_s);
        QCOMPARE(editor->board().name, u"e621"_s);
        QCOMPARE(editor->board().group, u"board.e621"_s);
    }

    void aNameAnotherBoardHasIsRefused()
    {
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openBoards());
        BoardEditor *editor = s.editor(u"addButton"_s);
        // Lower case on purpose: it must clash with the built-in “Danbooru”, so names are compared
        // without regard to case.
        editor->findChild<QLineEdit *>(u"nameEdit"_s)->setText(u"danbooru"_s);
        editor->findChild<QLineEdit *>(u"hostEdit"_s)->setText(u"example.org"_s);
        // Clicked directly instead of through keep(), which waits for the editor to go away, while
        // a refused one stays open.
        editor->findChild<QPushButton *>(u"okButton"_s)->click();
        QVERIFY(editor->isVisible());
        QVERIFY(editor->findChild<QLabel *>(u"problemLabel"_s)->text().contains(u"Danbooru"_s));
        // This test writes no settings beforehand, so a file at this path could only come from the
        // refused board being saved.
        QVERIFY(!QFileInfo::exists(m_settings));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(BoardsDialogTest)
#include "tst_boardsdialog.moc"
