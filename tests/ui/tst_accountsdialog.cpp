/*
 * Works the main window and its accounts dialog the way a user does and checks where each value
 * comes from, what the test and import buttons ask a board, and where saved keys end up. The
 * keyring is kept in memory and the boards are local servers on their own threads. A typical test
 * builds a Session, opens the dialog, fills in fields, clicks, and polls a label until the answer
 * is there. A restart is played by a second Session over the same keyring and environment. init()
 * gives every test function or data row a folder of its own, so files saved by one do not reach
 * another.
 */
#include "testboards.h"
#include "accountsdialog.h"
#include "search/blacklists.h"
#include "mainwindow.h"
#include "memorysecretstore.h"
#include "testboardthread.h"
#include "testfiles.h"
#include "windowenvironment.h"

#include <QPointer>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>

using namespace kestrelpix;
using kestrelpix::testing::Danbooru;
using kestrelpix::testing::Gelbooru;
using namespace Qt::StringLiterals;
using kestrelpix::testing::MemorySecretStore;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

// Distinctive strings, so that a test can search a file or a label for them and be sure that it
// found the key itself.
const QString gelbooruKey = u"gel-key-0c4e"_s;
const QString danbooruKey = u"dan-key-e1d2"_s;

// The window with its keyring stand-in, and the accounts dialog as the
// user opens it: Board, Accounts…
struct Session {
    // Not owned. The store must outlive the session, so tests declare it first.
    MemorySecretStore *keyring;
    std::unique_ptr<MainWindow> window;
    // Guarded: the dialog deletes itself once closed.
    QPointer<AccountsDialog> dialog;

    // The settings file is found through the given environment and not the process's, which keeps
    // the user's own settings out of the tests.
    Session(MemorySecretStore *store, const QProcessEnvironment &env)
        : keyring(store)
        , window(std::make_unique<MainWindow>(env, settingsFilePath(env), store))
    {
        window->show();
    }

    // Returns false if the action stays disabled for the default wait of five seconds or if no
    // visible dialog results. The lookup after trigger() works because the dialog is a child of
    // the window and does not block its caller.
    bool openAccounts()
    {
        auto *action = window->findChild<QAction *>(u"accountsAction"_s);
        if (!QTest::qWaitFor([action] { return action->isEnabled(); }))
            return false;
        action->trigger();
        dialog = window->findChild<AccountsDialog *>();
        return dialog && dialog->isVisible();
    }

    // These three look widgets up by object name and give null when there is none. A field's name
    // is its setting key. The dialog must still be open, since it is gone soon after closing.
    QLineEdit *field(const QString &key) const { return dialog->findChild<QLineEdit *>(key); }
    QLabel *label(const QString &name) const { return dialog->findChild<QLabel *>(name); }
    QPushButton *button(const QString &name) const { return dialog->findChild<QPushButton *>(name); }

    // True only means that the button was clicked. The dialog may still refuse the values and stay
    // open, so callers check what came of it.
    bool save()
    {
        QPushButton *saveButton = button(u"saveButton"_s);
        if (!QTest::qWaitFor([saveButton] { return saveButton->isEnabled(); }))
            return false;
        saveButton->click();
        return true;
    }

    // Runs a one-page Gelbooru batch and gives the status bar's last line.
    QString runBatch(const QString &folder)
    {
        window->findChild<QLineEdit *>(u"tagsLineEdit"_s)->setText(u"kestrel"_s);
        window->findChild<QLineEdit *>(u"pagesLineEdit"_s)->setText(u"1"_s);
        window->findChild<QLineEdit *>(u"setPathLineEdit"_s)->setText(folder);
        window->findChild<QPushButton *>(u"sendPushButton"_s)->click();
        auto *status = window->statusBar()->findChild<QLabel *>(u"statusLabel"_s);
        auto *stop = window->statusBar()->findChild<QPushButton *>(u"stopButton"_s);
        // An enabled stop button marks a running batch. The wait looks at it at once, so it relies
        // on the click above having enabled the button already; if not, it would return the line
        // from before the batch.
        if (!QTest::qWaitFor([stop] { return !stop->isEnabled(); }, 20000))
            return u"still running: "_s + status->text();
        return status->text();
    }

    // Takes the first text browser found, so the window is expected to have a single one.
    QString console() const { return window->findChild<QTextBrowser *>()->toPlainText(); }
};

// What assistive technology reads as the widget's name.
QString spoken(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Clicks the button with this text in the next message box.
void answerNextQuestion(const QString &buttonText)
{
    // Call it just before the action that opens the box. The box blocks that caller in its own
    // event loop, where this timer then fires and clicks. It fires once, and if no message box is
    // up at that moment it does nothing and the question stays unanswered.
    QTimer::singleShot(0, qApp, [buttonText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons()) {
            // Compared exactly, so a changed caption or a shortcut marker "&" in it would leave
            // the box open.
            if (button->text() == buttonText)
                button->click();
        }
    });
}

} // namespace

class AccountsDialogTest : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run, removed at its end. As it is shared, tests that download
    // into it need a different folder name for each data row.
    QTemporaryDir m_dir;
    QString m_settings;
    // Where the program keeps saved accounts, next to the settings file. Tests only read it, to
    // see whether and what the dialog has saved.
    QString m_accounts;
    QProcessEnvironment m_env; // what the window reads in place of the process's

    // A failed check returns from this helper alone: the test is marked as failed, but its
    // remaining lines still run. Call it before the window is built, so that the window finds the
    // settings.
    void writeSettings(const QByteArray &text)
    {
        QFile file(m_settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Tests without data rows have no tag, which gives an empty string and a folder name
        // ending in "-".
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                                              + QString::fromLatin1(QTest::currentDataTag()));
        QDir().mkpath(folder);
        m_settings = folder + u"/kestrelpix.ini"_s;
        m_accounts = folder + u"/kestrelpix-accounts.ini"_s;
        // Built anew each time, so variables that a test inserts do not carry over to the next.
        m_env = kestrelpix::testing::windowEnvironment({}, m_settings);
    }

    // The expected text is the start of the note beside the field, as the settings file row goes
    // on with a path that differs from run to run. The rows show the environment and the settings
    // file each winning over the field, and the default host used when all of them are empty.
    void eachValueSaysWhereItComesFrom_data()
    {
        QTest::addColumn<QString>("env");        // NAME=value, or empty
        QTest::addColumn<QByteArray>("settings"); // the settings file, or empty
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("the environment wins over the field")
            << u"KESTRELPIX_GELBOORU_API_KEY=env-secret-1"_s << QByteArray() << settingKey::gelbooruApiKey
            << u"typed"_s << u"In use: the environment variable KESTRELPIX_GELBOORU_API_KEY, which wins over this field."_s;
        QTest::newRow("the settings file wins over the field")
            << QString() << QByteArray("[danbooru]\nlogin = carol\n") << settingKey::danbooruLogin << u"dave"_s
            << u"In use: danbooru/login in "_s;
        QTest::newRow("a typed value is used") << QString() << QByteArray() << settingKey::gelbooruUserId << u"42"_s
                                               << u"In use: this field."_s;
        QTest::newRow("an empty host falls back to the default")
            << QString() << QByteArray() << settingKey::danbooruHost << QString()
            << u"In use: the default, danbooru.donmai.us."_s;
        QTest::newRow("an empty key is not set") << QString() << QByteArray() << settingKey::danbooruApiKey
                                                 << QString() << u"Not set."_s;
        QTest::newRow("a user id that is no number cannot be used")
            << QString() << QByteArray() << settingKey::gelbooruUserId << u"alice"_s
            << u"Cannot be used: it must be the numeric user id."_s;
    }

    void eachValueSaysWhereItComesFrom()
    {
        QFETCH(QString, env);
        QFETCH(QByteArray, settings);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, expected);

        // Splits at the first "=" only, so a value may itself contain further ones.
        if (!env.isEmpty())
            m_env.insert(env.section(u'=', 0, 0), env.section(u'=', 1));
        if (!settings.isEmpty())
            writeSettings(settings);
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        // Emptied first because the field may already show a value. Typing key by key sends the
        // same edit signals as a user would, and for an empty value it leaves the field blank.
        s.field(key)->clear();
        QTest::keyClicks(s.field(key), typed);

        // The note belonging to a field is named after its key with "/source" added.
        const QString shown = s.label(key + u"/source"_s)->text();
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
        // A key set outside is named, never shown.
        for (const QLabel *label : s.dialog->findChildren<QLabel *>())
            QVERIFY(!label->text().contains(u"env-secret-1"_s));
    }

    // Service 0 is Gelbooru and 1 is Danbooru, matching the constants compared with below. A
    // status other than 0 replaces the board's listings by a fixed reply that contains a key,
    // which is how the 500 row shows that the program puts *** in its place.
    void theTestButtonAsksTheBoard_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("account"); // "user id or login:key"; empty for none
        QTest::addColumn<int>("listingStatus"); // 0: the board's own listings
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("expected");

        QTest::newRow("Gelbooru accepts a user id and key")
            << 0 << u"4242:"_s + gelbooruKey << 0 << true << u"Gelbooru accepts this account."_s;
        QTest::newRow("Gelbooru refuses a request without an account")
            << 0 << QString() << 0 << true
            << u"Gelbooru refused the request (HTTP 401): it needs a user id and API key."_s;
        QTest::newRow("Danbooru accepts a login and key")
            << 1 << u"alice:"_s + danbooruKey << 0 << true << u"Danbooru accepts this account."_s;
        QTest::newRow("Danbooru refuses a wrong key")
            << 1 << u"alice:"_s + danbooruKey << 401 << true
            << u"Danbooru refused this account (HTTP 401): check the login and API key."_s;
        QTest::newRow("a board that echoes the key has it taken out")
            << 0 << u"4242:"_s + gelbooruKey << 500 << true
            << u"Gelbooru did not list any posts: the board answered 500: api_key=***"_s;
        QTest::newRow("a board that cannot be reached")
            << 0 << u"4242:"_s + gelbooruKey << 0 << false
            << u"Gelbooru did not answer: could not reach the server: "_s;
    }

    void theTestButtonTrustsTheBoardsOwnAuthority_data()
    {
        QTest::addColumn<bool>("withCaFile");
        QTest::newRow("the board's CA file lets its certificate be checked") << true;
        QTest::newRow("without it the certificate is refused") << false;
    }

    void theTestButtonTrustsTheBoardsOwnAuthority()
    {
        QFETCH(bool, withCaFile);
        TestBoardOptions options;
        // The board then serves https with a certificate from its own authority, which the system
        // does not know.
        options.tls = true;
        TestBoardThread board(options);
        QVERIFY(board.baseUrl().startsWith(u"https://"_s));
        // The authority reaches the program through the environment only; there is nothing to fill
        // in for it in the dialog.
        if (withCaFile)
            m_env.insert(u"KESTRELPIX_DANBOORU_CA_FILE"_s, kestrelpix::testing::TestBoard::tlsAuthorityFile());

        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        s.field(settingKey::danbooruHost)->setText(board.baseUrl());
        s.field(settingKey::danbooruLogin)->setText(u"alice"_s);
        s.field(settingKey::danbooruApiKey)->setText(danbooruKey);
        QLabel *result = s.label(u"danbooruResultLabel"_s);
        s.button(u"danbooruTestButton"_s)->click();
        // The text shown while the request runs ends in an ellipsis, so the answer is there once
        // the label is neither empty nor ends in one.
        QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && !result->text().endsWith(u"\u2026"_s), 20000);
        const QString expected = withCaFile ? u"Danbooru accepts this account."_s
                                            : u"Danbooru did not answer: the secure connection could not be set up"_s;
        QVERIFY2(result->text().startsWith(expected), qPrintable(result->text()));
        // Without the authority the connection fails before any HTTP is sent, so the login and key
        // never reach the board.
        QCOMPARE(board->requests().size(), withCaFile ? 1 : 0);
    }

    void theTestButtonAsksTheBoard()
    {
        QFETCH(int, service);
        QFETCH(QString, account);
        QFETCH(int, listingStatus);
        QFETCH(bool, reachable);
        QFETCH(QString, expected);

        TestBoardOptions options;
        // Makes Gelbooru listings answer 401 without an account; it has no effect on the Danbooru
        // rows.
        options.requireGelbooruKey = true;
        TestBoardThread board(options);
        if (listingStatus != 0) {
            // A reply that repeats the key back, as a careless server might. The test then expects
            // the key to be missing from the label.
            const QByteArray echo = "{\"message\":\"api_key=" + gelbooruKey.toUtf8() + "\"}";
            board->setListingReply(listingStatus, echo, "application/json");
        }
        QString host = board.baseUrl();
        // Nothing is expected to listen on port 1, so the connection is refused quickly instead of
        // timing out.
        if (!reachable)
            host = u"http://127.0.0.1:1"_s;

        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        const bool danbooru = service == Danbooru;
        s.field(danbooru ? settingKey::danbooruHost : settingKey::gelbooruHost)->setText(host);
        if (!account.isEmpty()) {
            // The part before the first colon is the user id or login, the rest is the key.
            s.field(danbooru ? settingKey::danbooruLogin : settingKey::gelbooruUserId)->setText(account.section(u':', 0, 0));
            s.field(danbooru ? settingKey::danbooruApiKey : settingKey::gelbooruApiKey)->setText(account.section(u':', 1));
        }
        const QString name = danbooru ? u"danbooru"_s : u"gelbooru"_s;
        QLabel *result = s.label(name + u"ResultLabel"_s);
        s.button(name + u"TestButton"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && !result->text().endsWith(u"\u2026"_s), 20000);
        // The system's own words end an unreachable board's line.
        if (reachable)
            QCOMPARE(result->text(), expected);
        else
            QVERIFY2(result->text().startsWith(expected), qPrintable(result->text()));
        // A screen reader hears the answer, not a caption in its place.
        QCOMPARE(spoken(result), result->text());

        // One listing request, with what was typed, and nothing saved.
        if (reachable) {
            const auto requests = board->requests();
            QCOMPARE(requests.size(), 1);
            if (danbooru && !account.isEmpty())
                QCOMPARE(requests.first().header("authorization"), "Basic " + account.toUtf8().toBase64());
            else if (!account.isEmpty())
                QCOMPARE(requests.first().queryValue(u"api_key"_s), gelbooruKey);
        }
        // Testing an account must not save it: there is no accounts file yet and the keyring is
        // empty.
        QVERIFY(!QFileInfo::exists(m_accounts));
        QVERIFY(keyring.secrets.isEmpty());
    }

    void savedKeysGoToTheKeyringAndTheWindowUsesThem()
    {
        TestBoardOptions options;
        options.postCount = 2;
        options.requireGelbooruKey = true;
        TestBoardThread board(options);

        // Declared outside the inner block, so the secrets survive when the first window is
        // destroyed and the second can read them.
        MemorySecretStore keyring;
        {
            Session s(&keyring, m_env);
            QVERIFY(s.openAccounts());
            // Polled, as the dialog may learn only after opening whether a keyring is there.
            QTRY_VERIFY(s.label(u"storageLabel"_s)->text().contains(u"kept in the system keyring"_s));
            s.field(settingKey::gelbooruHost)->setText(board.baseUrl());
            QTest::keyClicks(s.field(settingKey::gelbooruUserId), u"4242"_s);
            QTest::keyClicks(s.field(settingKey::gelbooruApiKey), gelbooruKey);
            QCOMPARE(s.field(settingKey::gelbooruApiKey)->echoMode(), QLineEdit::Password);
            QVERIFY(s.save());
            // Either the dialog has deleted itself, which empties the guarded pointer, or it is
            // hidden and about to.
            QTRY_VERIFY(!s.dialog || !s.dialog->isVisible());
            QVERIFY(keyring.secrets.values().contains(gelbooruKey));
            const QByteArray file = readFile(m_accounts);
            // The user id is no secret and goes to the accounts file; the key must be in the
            // keyring and not in that file.
            QVERIFY2(file.contains("4242") && !file.contains(gelbooruKey.toUtf8()), file.constData());
        }
        // A new window, as after a restart, reads them back and uses them.
        Session again(&keyring, m_env);
        const QString line = again.runBatch(m_dir.filePath(u"keyring-batch"_s));
        QVERIFY2(line.contains(u"2 saved, 0 failed"_s), qPrintable(line));
        // The board refuses listings without a key, so the two saved files already show that one
        // was sent; this shows that it was the one from the keyring.
        QCOMPARE(board->requests().first().queryValue(u"api_key"_s), gelbooruKey);
    }

    // Board → Accounts… imports the blacklist a board keeps for the account
    // typed in its fields into that board's blacklist; what was added and
    // what could not be are told, and a refusal in words of its kind.
    void importingTheBoardsBlacklist_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("kept");
        QTest::newRow("the account's rules are added, a broken line told")
            << danbooruKey
            << u"Added to the blacklist for Danbooru: guro; ~spoilers ~leak\n1 already there.\n"
               u"Not imported, as they are no rules:\nLine 3: "_s
            << u"comic\nguro\n~spoilers ~leak\n"_s;
        QTest::newRow("a wrong key is refused in words")
            << u"wrong-4d"_s << u"Danbooru refused this account (HTTP 401): check the login and API key."_s
            << u"comic"_s;
    }

    void importingTheBoardsBlacklist()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(QString, kept);
        // One of the board's rules is present beforehand, so the import has to merge and must not
        // add it a second time.
        writeSettings("[blacklist]\ndanbooru=comic\n");
        TestBoardOptions options;
        // The board accepts this login and key alone; the second row types another key and is
        // refused.
        options.account = u"tester:"_s + danbooruKey;
        options.accountBlacklist = u"guro\ncomic\nscore:<lots\n~spoilers ~leak\n"_s;
        TestBoardThread board(options);

        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        QVERIFY(!s.button(u"gelbooruImportButton"_s)); // Gelbooru keeps none
        s.field(settingKey::danbooruHost)->setText(board.baseUrl());
        s.field(settingKey::danbooruLogin)->setText(u"tester"_s);
        s.field(settingKey::danbooruApiKey)->setText(key);
        QLabel *result = s.label(u"danbooruImportLabel"_s);
        s.button(u"danbooruImportButton"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && !result->text().endsWith(u"\u2026"_s), 20000);
        QVERIFY2(result->text().startsWith(expected), qPrintable(result->text()));
        QVERIFY(!result->text().contains(danbooruKey));
        QCOMPARE(spoken(result), result->text());

        Blacklists blacklists(m_settings);
        QCOMPARE(blacklists.load(), QString());
        // Read back from the settings file through the program's own class, so this covers what
        // was really written and not what the dialog shows.
        QCOMPARE(blacklists.text(u"Danbooru"_s), kept);
        // One request to the profile address is all the import may need, also when it is refused.
        QCOMPARE(board->requests().size(), 1);
        QCOMPARE(board->requests().first().path, u"/profile.json"_s);
        // The keys typed are not saved by importing.
        QVERIFY(keyring.secrets.isEmpty());
    }

    void withoutAKeyringTheUserChooses_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("keptInFile");
        // The answer is the caption of a button in the question, so it must match that caption to
        // the letter.
        QTest::newRow("keep the keys in the owner-only file") << u"Keep in that file"_s << true;
        QTest::newRow("do not save the keys") << u"Do not save the keys"_s << false;
    }

    void withoutAKeyringTheUserChooses()
    {
        QFETCH(QString, answer);
        QFETCH(bool, keptInFile);

        TestBoardOptions options;
        options.postCount = 2;
        options.requireGelbooruKey = true;
        TestBoardThread board(options);
        MemorySecretStore keyring;
        // Makes the store report that no keyring service runs, which leads to the question when
        // saving.
        keyring.available = false;

        {
            Session s(&keyring, m_env);
            QVERIFY(s.openAccounts());
            QTRY_VERIFY(s.label(u"storageLabel"_s)->text().contains(u"The API keys cannot be kept in a keyring here: no keyring service is running. "_s));
            s.field(settingKey::gelbooruHost)->setText(board.baseUrl());
            s.field(settingKey::gelbooruUserId)->setText(u"4242"_s);
            s.field(settingKey::gelbooruApiKey)->setText(gelbooruKey);
            // Set up before saving because the question blocks inside the click. save() handles no
            // events if its button is already enabled, so the timer waits for the box's own event
            // loop.
            answerNextQuestion(answer);
            QVERIFY(s.save());
            QTRY_VERIFY(!s.dialog || !s.dialog->isVisible());

            const QByteArray file = readFile(m_accounts);
            QVERIFY(file.contains("4242"));
            // The user id is written either way; the key is in the file only if the user chose
            // that.
            QCOMPARE(file.contains(gelbooruKey.toUtf8()), keptInFile);
            // The file may hold keys in plain text, so neither the group nor others may read or
            // write it, whichever answer was given.
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
                | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            QCOMPARE(QFileInfo(m_accounts).permissions() & others, QFileDevice::Permissions());
            // This run uses the keys either way.
            const QString line = s.runBatch(m_dir.filePath(u"now-"_s + QString::fromLatin1(QTest::currentDataTag())));
            QVERIFY2(line.contains(u"2 saved, 0 failed"_s), qPrintable(line));
        }

        // After a restart only kept keys are there; without them the console says what to do.
        Session again(&keyring, m_env);
        // A folder other than the first run's, so the files have to be placed again. That is why
        // kept keys lead to "2 linked" and not to "2 saved".
        const QString line = again.runBatch(m_dir.filePath(u"later-"_s + QString::fromLatin1(QTest::currentDataTag())));
        if (keptInFile) {
            // The board listed both posts; their files, the first run's, are linked from the library.
            QVERIFY2(line.contains(u"0 saved, 0 failed, 0 skipped, 0 already there, 2 linked"_s), qPrintable(line));
        } else {
            // The user id was saved but the key was not, so the board answers 401 and the batch
            // ends with that refusal.
            QVERIFY2(line.contains(u"the board refused the request"_s), qPrintable(line));
            QVERIFY(again.console().contains(u"Gelbooru needs an API key and user id: Board \u2192 Accounts\u2026"_s));
        }
    }

    void aValueOfTheWrongShapeIsNotSaved()
    {
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        s.field(settingKey::gelbooruHost)->setText(u"ftp://gel.example"_s);
        // True here although nothing is saved: the click went through and the dialog turned the
        // value down.
        QVERIFY(s.save());
        QVERIFY(s.dialog->isVisible());
        QVERIFY2(s.label(u"problemLabel"_s)->text().startsWith(u"Not saved: the Gelbooru host "_s),
                 qPrintable(s.label(u"problemLabel"_s)->text()));
        // One bad value stops the whole save, so not even an empty accounts file is left behind.
        QVERIFY(!QFileInfo::exists(m_accounts));
    }

    void everyControlHasANameAndADescription()
    {
        MemorySecretStore keyring;
        Session s(&keyring, m_env);
        QVERIFY(s.openAccounts());
        for (QWidget *widget : s.dialog->findChildren<QWidget *>()) {
            // Limits the check to what a user can type into or press; labels have their own loop
            // below.
            if (!qobject_cast<QLineEdit *>(widget) && !qobject_cast<QAbstractButton *>(widget))
                continue;
            // A button may do without a separate accessible name because its caption is read out
            // instead. A line edit has no caption and needs a name set.
            QVERIFY2(!widget->accessibleName().isEmpty() || !qobject_cast<QAbstractButton *>(widget)->text().isEmpty(),
                     qPrintable(widget->objectName()));
            QVERIFY2(!widget->accessibleDescription().isEmpty(), qPrintable(widget->objectName()));
        }
        // Every label that says something is read as what it says: the
        // notes on where each value and the keys are kept included.
        int read = 0;
        for (QLabel *label : s.dialog->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            // The "&" that marks a shortcut letter is not part of the spoken name. It is removed
            // from a copy, so the label itself is left alone.
            QCOMPARE(spoken(label), QString(label->text()).remove(u'&'));
            ++read;
        }
        // Guards against the loop passing because it found little or nothing to check, for example
        // when the notes beside the fields stay empty.
        QVERIFY(read >= 13);
    }
};

// Widgets need a full QApplication, which this main creates, unlike the variant without a GUI.
QTEST_MAIN(AccountsDialogTest)
#include "tst_accountsdialog.moc"
