/*
 * Drives the main window through its own widgets against a test board and checks what a user would
 * notice: console text, status bar lines, files on disk and the requests the board received. Each
 * test first calls pointAtBoard(), which replaces the board and the environment naming it, then
 * builds a Window from that environment, fills the fields and triggers sending. Batches advance
 * only while the event loop runs, so their results are polled with the retrying macros, while
 * replies due within the click itself are compared directly. Different tests download into
 * different subfolders of one temporary folder.
 */
#include "mainwindow.h"
#include "testboard.h"
#include "testboardthread.h"
#include "testfiles.h"
#include "windowenvironment.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QRegularExpression>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>
#include <system_error>

using kestrelpix::testing::TestBoard;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;

namespace {

// The console must hold exactly this text, line break included, once a batch has started. The
// escapes keep the comparison independent of the encoding of this source file.
const QString waitingMessage = QStringLiteral(
    "Have no fear, for the program has not crashed\nIt is merely taking a nap\n\u03C6(*\uFFE30\uFFE3)");
// This is the whole console text after a batch without failures. Tests with a failing file check
// that it does not appear.
const QString completionMessage = QStringLiteral("See? I told you it'd be fine\n(\uFF5E\uFFE3\u25BD\uFFE3)\uFF5E");

// The window's widgets, found the way a user sees them: by name.
struct Window {
    // The environment is used twice: it is handed to the window and it decides which settings file
    // the window gets. Tests therefore call pointAtBoard() before they build a Window.
    explicit Window(const QProcessEnvironment &env)
        : window(std::make_unique<MainWindow>(env, kestrelpix::settingsFilePath(env)))
    {
    }

    // Must stay the first member. Members are initialised in the order they are declared, and the
    // initialisers below search this window.
    std::unique_ptr<MainWindow> window;
    // findChild() gives null for an unknown name and the tests use these pointers unchecked, so
    // the names here must match the object names set in the window. The window owns the widgets.
    QLineEdit *tags = window->findChild<QLineEdit *>(QStringLiteral("tagsLineEdit"));
    QLineEdit *pages = window->findChild<QLineEdit *>(QStringLiteral("pagesLineEdit"));
    QLineEdit *num = window->findChild<QLineEdit *>(QStringLiteral("numLineEdit"));
    QLineEdit *basePath = window->findChild<QLineEdit *>(QStringLiteral("setPathLineEdit"));
    QComboBox *service = window->findChild<QComboBox *>(QStringLiteral("chooseServiceComboBox"));
    QPushButton *send = window->findChild<QPushButton *>(QStringLiteral("sendPushButton"));
    QTextBrowser *console = window->findChild<QTextBrowser *>(QStringLiteral("consoleTextBrowser"));

    // Searches beneath the status bar only, so a button of the same name elsewhere in the window
    // is not picked up.
    QPushButton *statusButton(const QString &name) const
    {
        return window->statusBar()->findChild<QPushButton *>(name);
    }

    // Hidden labels are read too, since the search does not look at visibility. Line breaks inside
    // a label survive, and the tests split on them to get one line for each batch.
    QString statusText() const
    {
        QStringList texts;
        for (const QLabel *label : window->statusBar()->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(u' ');
    }
};

// A post with a file that arrives at once, and one that takes half a minute.
nlohmann::json quickPost(int id)
{
    // Both inner pairs begin with a string, so the JSON library builds an object with the keys id
    // and file_url instead of an array of arrays.
    return {{"id", id}, {"file_url", "{base}/files/" + std::to_string(id) + ".png"}};
}

nlohmann::json slowPost(int id)
{
    // 8388608 bytes at 262144 bytes a second take 32 seconds, so this transfer is still under way
    // when the quick files have long been saved.
    return {{"id", id}, {"file_url", "{base}/files/" + std::to_string(id) + ".png?size=8388608&rate=262144"}};
}

nlohmann::json failingPost(int id)
{
    // The failure sits in the file's own address, so the listing that names the post is still read
    // normally.
    return {{"id", id}, {"file_url", "{base}/files/" + std::to_string(id) + ".png?status=404"}};
}

// Answers the next modal message box and returns its title and text.
QPair<QString, QString> answerNextMessageBox(const std::function<void()> &trigger)
{
    QPair<QString, QString> seen;
    // Armed before the trigger because a modal box blocks inside it. The timer fires in the box's
    // own event loop, reads the box and accepts it, and only then can trigger() return.
    QTimer::singleShot(0, qApp, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {box->windowTitle(), box->text()};
        box->accept();
    });
    trigger();
    return seen;
}

} // namespace

// Qt Test runs the private slots as tests, with a slot ending in _data supplying the rows for its
// namesake. openedUrl() is a public slot so that it can be invoked by name without being run as a
// test.
class TestSubmission : public QObject
{
    Q_OBJECT

private:
    // Each test gets a new board, so request lists and counts start from nothing. As a member it
    // also outlives the Window local to a test, which is destroyed while its board still answers.
    std::unique_ptr<TestBoardThread> m_board;
    QProcessEnvironment m_env = kestrelpix::testing::windowEnvironment(); // what the window reads
    // Shared by all the tests, so files made by one row or test are still there for the next.
    QTemporaryDir m_dir;

    void pointAtBoard(const TestBoardOptions &options = {})
    {
        // The board has to exist first, because its address goes into the environment on the next
        // line. That assignment also discards an environment naming a settings file, as
        // moreTagsThanTheBoardTakes() leaves behind.
        m_board = std::make_unique<TestBoardThread>(options);
        m_env = kestrelpix::testing::windowEnvironment(m_board->baseUrl());
    }

    // The trailing slash lets callers append a batch folder directly, as in base("return") +
    // "kestrel rating safe/".
    QString base(const QString &name) const { return m_dir.filePath(name) + u'/'; }

public slots:
    // Stands in for the desktop's file manager.
    void openedUrl(const QUrl &url) { m_opened << url; }

private:
    // Filled by openedUrl(). A test that checks it clears it first, since it is not reset between
    // tests.
    QList<QUrl> m_opened;

private slots:
    void initTestCase()
    {
        // Local file addresses now go to openedUrl() instead of starting a file manager. The slot
        // is looked up by its name at run time, so renaming it means changing this string.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
    }

    // The handler refers to this object, so it is removed before the object goes away.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void returnInTheTagsFieldRunsABatchToFilesOnDisk()
    {
        TestBoardOptions options;
        options.postCount = 12;
        pointAtBoard(options);
        Window w(m_env);
        w.basePath->setText(base(QStringLiteral("return")));
        w.tags->setText(QStringLiteral("kestrel rating:safe"));
        w.pages->setText(QStringLiteral("2"));
        // Starts the batch from the keyboard; the other tests press the Send button.
        QTest::keyClick(w.tags, Qt::Key_Return);

        // Compared without waiting: the message has to be in place by the time the key press has
        // been handled.
        QCOMPARE(w.console->toPlainText(), waitingMessage);
        // The colon cannot stay in the folder name: the tags "kestrel rating:safe" become the
        // folder "kestrel rating safe".
        const QString folder = base(QStringLiteral("return")) + QStringLiteral("kestrel rating safe/");
        QTRY_COMPARE_WITH_TIMEOUT(folderEntries(folder).size(), 12, 20000);
        // Reaching 12 entries does not prove the batch has ended, because unfinished files show up
        // in the folder as well. The console and status are therefore polled in turn.
        QTRY_COMPARE(w.console->toPlainText(), completionMessage);
        QTRY_VERIFY(w.statusText().contains(QDir::toNativeSeparators(folder)));
        QVERIFY2(w.statusText().contains(QStringLiteral("12")), qPrintable(w.statusText()));
        // A file name is a space, the post's position counted from 0, a space and the post's id.
        // The ids start at 1000, so the last of 12 posts is position 11 with id 1011. The equal
        // size shows it was written in full.
        QCOMPARE(QFile(folder + QStringLiteral(" 11 1011.png")).size(), m_board->board()->fileSize(1011));
    }

    void aRelativeBasePathIsTakenFromTheWorkingFolderAndShownWhole()
    {
        TestBoardOptions options;
        options.postCount = 2;
        pointAtBoard(options);
        QTemporaryDir working;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        // Runs on an early return from a failed check too. It is declared after the temporary
        // folder and before the window, so the window goes first, then the old working folder is
        // restored, and only then is the temporary one deleted.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        Window w(m_env);
        w.basePath->setText(QStringLiteral("rel"));
        // Taken literally as a folder name, these tags would lead back out of "rel". The expected
        // folder name is "_" instead.
        w.tags->setText(QStringLiteral(".."));
        w.pages->setText(QStringLiteral("1"));
        w.send->click();
        // Built from currentPath() and not from working.path(), since the two can be spelled
        // differently when the temporary folder is reached through a link.
        const QString folder = QDir::currentPath() + QStringLiteral("/rel/_/");
        QTRY_COMPARE_WITH_TIMEOUT(folderEntries(folder).size(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        QVERIFY2(w.statusText().startsWith(QStringLiteral("\u201C..\u201D on Gelbooru: 2 saved")), qPrintable(w.statusText()));
        QVERIFY2(w.statusText().endsWith(QStringLiteral(" in ") + QDir::toNativeSeparators(folder)),
                 qPrintable(w.statusText()));
        // "rel/.." is the working folder itself, so files saved under the raw tag would appear
        // here beside "rel".
        QCOMPARE(folderEntries(working.path()), QStringList{QStringLiteral("rel")});
    }

    void aFolderThatCannotBeMadeIsRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("basePath"); // in the test's folder: "blocker" is a file, "usb" a link to nothing
        QTest::addColumn<QString>("why");
        const QString link = m_dir.filePath(QStringLiteral("usb"));
        // The expected path ends in "t/" because the test searches for the tag "t". The reason is
        // taken from the standard error code, so its wording follows the platform the test runs
        // on.
        QTest::newRow("a file is in the way")
            << QStringLiteral("blocker/inside")
            << QStringLiteral("could not create the folder %1: %2")
                   .arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("blocker/inside/t/"))),
                        QString::fromLocal8Bit(std::make_error_code(std::errc::not_a_directory).message()));
        QTest::newRow("the base folder is a link to a drive that is not plugged in")
            << QStringLiteral("usb")
            << QStringLiteral("the folder %1 is a link to %2, which does not exist")
                   .arg(QDir::toNativeSeparators(link),
                        QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("media/usb"))));
    }

    void aFolderThatCannotBeMadeIsRefusedBeforeAnyRequest()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, why);
        pointAtBoard();
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        // Opening for writing is what creates the file; it stays empty. A plain file at this place
        // makes it impossible to create "inside" below it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The link from the previous row is still in the shared folder, and QFile::link() fails if
        // the name is taken. Its target "media/usb" is not created, which leaves the link pointing
        // at nothing.
        QFile::remove(m_dir.filePath(QStringLiteral("usb")));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("media/usb")), m_dir.filePath(QStringLiteral("usb"))));
        Window w(m_env);
        w.basePath->setText(m_dir.filePath(basePath));
        w.tags->setText(QStringLiteral("t"));
        w.send->click();
        // Read straight after the click, so the refusal has to come from the press itself and not
        // from a later reply.
        QCOMPARE(w.console->toPlainText(), QStringLiteral("The batch could not start: ") + why);
        QCOMPARE(w.statusText(), QStringLiteral("\u201Ct\u201D on Gelbooru: nothing fetched, ") + why);
        // A screen reader hears the same line.
        auto *status = w.window->statusBar()->findChild<QLabel *>(QStringLiteral("statusLabel"));
        QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name), w.statusText());
        // Gives a request sent by mistake time to reach the board. Without the pause the list
        // could be empty merely because it was read too early.
        QTest::qWait(50);
        QVERIFY(m_board->board()->requests().isEmpty());
    }

    void invalidFieldsAreRefusedWithAMessageBox_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("num");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString pagecount = QStringLiteral("Invalid Pagecount");
        const QString pagelim = QStringLiteral("Invalid Pagelim");
        // The "x" in Num is invalid as well, so the rows about pages also show that the page count
        // is checked first and reported alone.
        QTest::newRow("empty pages") << 0 << "" << "x" << pagecount << "Attempted invalid pagecount: ";
        QTest::newRow("pages with a space") << 0 << " 3" << "x" << pagecount << "Attempted invalid pagecount:  3";
        QTest::newRow("negative pages") << 0 << "-1" << "x" << pagecount << "Attempted invalid pagecount: -1";
        // Unicode counts this character as a digit, but the field must accept only the plain
        // digits 0 to 9.
        QTest::newRow("full-width digit") << 0 << "\uFF13" << "x" << pagecount
                                          << "Attempted invalid pagecount: \uFF13";
        QTest::newRow("zero pages") << 0 << "0" << "x" << pagecount << "Attempted invalid pagecount: 0";
        // The largest 32-bit int is 2147483647, so this number is all digits and still cannot be
        // converted.
        QTest::newRow("more pages than an int holds")
            << 0 << "3000000000" << "x" << pagecount << "Attempted invalid pagecount: 3000000000";
        QTest::newRow("Gelbooru with words in Num") << 0 << "2" << "many" << pagelim << "Attempted invalid pagelim: many";
        QTest::newRow("Danbooru with a letter in Num") << 1 << "2" << "20a" << pagelim
                                                       << "Attempted invalid pagelim: 20a";
        QTest::newRow("Danbooru with a zero Num") << 1 << "2" << "0" << pagelim << "Attempted invalid pagelim: 0";
        QTest::newRow("both invalid shows only the page count")
            << 1 << "x" << "y" << pagecount << "Attempted invalid pagecount: x";
    }

    void invalidFieldsAreRefusedWithAMessageBox()
    {
        QFETCH(int, service);
        QFETCH(QString, pages);
        QFETCH(QString, num);
        QFETCH(QString, title);
        QFETCH(QString, text);
        pointAtBoard();
        Window w(m_env);
        w.service->setCurrentIndex(service);
        w.basePath->setText(base(QStringLiteral("refused")));
        w.pages->setText(pages);
        w.num->setText(num);
        // The click returns only after the box has been accepted, so the refusal is complete when
        // the checks below run.
        const auto seen = answerNextMessageBox([&] { w.send->click(); });
        QCOMPARE(seen.first, title);
        QCOMPARE(seen.second, text);
        // An empty console shows that not even the waiting message was set before the fields were
        // checked.
        QCOMPARE(w.console->toPlainText(), QString());
        QTest::qWait(50);
        QVERIFY(m_board->board()->requests().isEmpty());
        // A refused press must not leave a folder behind either.
        QVERIFY(!QDir(base(QStringLiteral("refused"))).exists());
    }

    void thePresetsOfEitherBoardPassAndAreSent_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("typed"); // in Num; null: the preset
        QTest::addColumn<QString>("limit");
        // The null typed value leaves Num as the window set it. The null limit compares equal to
        // an empty string, so this row expects no page size in the request.
        QTest::newRow("Gelbooru's greeting asks for its own page size") << 0 << "/index.php" << QString() << QString();
        QTest::newRow("Danbooru sends its Num as the page limit") << 1 << "/posts.json" << QString() << "20";
        QTest::newRow("a number typed in Num is sent to Gelbooru too") << 0 << "/index.php" << "40" << "40";
        // 500 is typed and 100 is sent: the number is reduced, not refused with a message box.
        QTest::newRow("a number above the board's largest page is cut to it")
            << 0 << "/index.php" << "500" << "100";
    }

    void thePresetsOfEitherBoardPassAndAreSent()
    {
        QFETCH(int, service);
        QFETCH(QString, path);
        QFETCH(QString, typed);
        QFETCH(QString, limit);
        TestBoardOptions options;
        options.postCount = 3;
        pointAtBoard(options);
        Window w(m_env);
        w.service->setCurrentIndex(service);
        // Tests for null and not for empty, because null means "leave the preset alone", while an
        // empty string would clear the field.
        if (!typed.isNull())
            w.num->setText(typed);
        // The row's name serves as the folder, so files saved by an earlier row cannot be found
        // here.
        w.basePath->setText(base(QString::fromLatin1(QTest::currentDataTag())));
        w.tags->setText(QStringLiteral("presets"));
        w.send->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.console->toPlainText(), completionMessage, 20000);
        const auto requests = m_board->board()->requests();
        QVERIFY(!requests.isEmpty());
        // The first request is the listing, whose path tells the two boards apart: "/index.php"
        // for Gelbooru and "/posts.json" for Danbooru.
        QCOMPARE(requests.first().path, path);
        QCOMPARE(requests.first().queryValue(QStringLiteral("limit")), limit);
    }

    void aPageWithFailuresSaysSoInsteadOfTheCompletionMessage()
    {
        pointAtBoard();
        m_board->board()->setPosts({{{"id", 1}, {"file_url", "{base}/files/1.png"}},
                                    {{"id", 2}, {"file_url", "{base}/files/2.png?status=404"}}});
        Window w(m_env);
        w.basePath->setText(base(QStringLiteral("failures")));
        w.pages->setText(QStringLiteral("1"));
        w.send->click();
        // Waits for the waiting message to go and not for the expected words, so a wrong summary
        // fails below with its text printed instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(w.console->toPlainText() != waitingMessage, 20000);
        const QString text = w.console->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("1 saved")) && text.contains(QStringLiteral("1 failed"))
                     && text.contains(QStringLiteral("404")),
                 qPrintable(text));
        QVERIFY(!text.contains(completionMessage));
    }

    void moreTagsThanTheBoardTakes_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("told");

        // With a limit of 2, the tags "a b c" are split: "a b" goes to the board and "c" is
        // applied to the results here.
        QTest::newRow("the board's own limit: the search is cut and the rest filtered here")
            << QString() << QStringLiteral("Danbooru takes 2 tags: searching for `a b`, filtering `c` here");
        // The setting lets all three tags through while the board still takes only 2, so the
        // refusal comes from the board.
        QTest::newRow("a limit set above the board's: its refusal is shown in its own words")
            << QStringLiteral("[danbooru]\ntag_limit=6\n")
            << QStringLiteral("You cannot search for more than 2 tags at a time.");
    }

    void moreTagsThanTheBoardTakes()
    {
        QFETCH(QString, settings);
        QFETCH(QString, told);
        TestBoardOptions options;
        options.danbooruTagLimit = 2;
        pointAtBoard(options);
        if (!settings.isEmpty()) {
            const QString file = m_dir.filePath(QStringLiteral("taglimit.ini"));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(settings.toUtf8());
            out.close();
            // Has to happen before the window is built, since the settings path is worked out from
            // this environment in the Window constructor.
            m_env = kestrelpix::testing::windowEnvironment(m_board->baseUrl(), file);
        }
        Window w(m_env);
        w.service->setCurrentIndex(1);
        w.basePath->setText(base(QStringLiteral("taglimit")));
        w.tags->setText(QStringLiteral("a b c"));
        w.send->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.console->toPlainText().contains(told), 20000);
        // The board's address must not be shown to the user, not even as part of an error.
        QVERIFY(!w.console->toPlainText().contains(m_board->baseUrl()));
    }

    void twoPressesRunTwoBatchesIntoTheirOwnFolders()
    {
        TestBoardOptions options;
        options.postCount = 8;
        // The delay on replies helps the two batches overlap instead of running one after the
        // other.
        options.latencyMs = 20;
        pointAtBoard(options);
        Window w(m_env);
        w.pages->setText(QStringLiteral("1"));
        w.basePath->setText(base(QStringLiteral("first")));
        w.tags->setText(QStringLiteral("one"));
        w.send->click();
        // The fields change while the first batch runs. It must keep the values it was started
        // with, or its files would land in "second".
        w.basePath->setText(base(QStringLiteral("second")));
        w.tags->setText(QStringLiteral("two"));
        w.send->click();
        // While both run, each has a line of its own named by its tags.
        const QString one = QStringLiteral("\u201Cone\u201D on Gelbooru");
        const QString two = QStringLiteral("\u201Ctwo\u201D on Gelbooru");
        // The event loop has not run since the clicks, so neither batch can have finished yet.
        QVERIFY2(w.statusText().contains(QStringLiteral("Downloading ") + one)
                     && w.statusText().contains(QStringLiteral("Downloading ") + two),
                 qPrintable(w.statusText()));
        QTRY_COMPARE_WITH_TIMEOUT(folderEntries(base(QStringLiteral("first")) + QStringLiteral("one/")).size(), 8, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(folderEntries(base(QStringLiteral("second")) + QStringLiteral("two/")).size(), 8, 20000);
        // When both have ended, both summaries stay in view.
        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        const QStringList lines = w.statusText().split(u'\n');
        // One line for each batch: the second summary must not replace the first.
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral("8 saved, 0 failed, 0 skipped")), qPrintable(line));
        // The colon after the board's name belongs to the finished form, as in "“one” on Gelbooru:
        // 8 saved", and is absent while downloading.
        QVERIFY(lines.join(u' ').contains(one + u':') && lines.join(u' ').contains(two + u':'));
    }

    void aSecondIdenticalPressStartsNothing()
    {
        TestBoardOptions options;
        options.postCount = 4;
        options.latencyMs = 50;
        pointAtBoard(options);
        Window w(m_env);
        w.pages->setText(QStringLiteral("1"));
        w.basePath->setText(base(QStringLiteral("twice")));
        w.tags->setText(QStringLiteral("twice"));
        // A double click.
        w.send->click();
        // Nothing has run the event loop since the first click, so that batch is certain to be
        // still active.
        w.send->click();
        const QString folder = base(QStringLiteral("twice")) + QStringLiteral("twice/");
        QVERIFY2(w.console->toPlainText().contains(QStringLiteral("is already running; this press started nothing")),
                 qPrintable(w.console->toPlainText()));
        QVERIFY(w.console->toPlainText().contains(QDir::toNativeSeparators(folder)));

        // Another folder is another batch.
        w.basePath->setText(base(QStringLiteral("elsewhere")));
        // The tags are unchanged and only the folder differs, which is enough to make this a batch
        // of its own.
        w.send->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        // Three presses but two batches: each asks once for the listing and once for the first
        // file, id 1000. A third batch would raise both counts.
        QCOMPARE(m_board->board()->pathRequestCount(QStringLiteral("/index.php")), 2);
        QCOMPARE(m_board->board()->pathRequestCount(QStringLiteral("/files/1000.png")), 2);
        QCOMPARE(w.statusText().split(u'\n').size(), 2);
    }

    void theFinalStatusSaysWhatHappened_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("basePath"); // "{file}": a path beneath a plain file
        QTest::addColumn<int>("listingStatus"); // 0: the board's own listings
        QTest::addColumn<bool>("requireKey");
        QTest::addColumn<int>("postCount");     // -1: one saved, one failing, one without an address
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("console");   // empty: the completion message

        const QString hintG = QStringLiteral("Gelbooru needs an API key and user id: Board \u2192 Accounts\u2026");
        const QString hintD = QStringLiteral("Danbooru needs a login and API key: Board \u2192 Accounts\u2026");
        QTest::newRow("every file saved") << 0 << "" << 0 << false << 3 << "3 saved, 0 failed, 0 skipped, "
                                          << "";
        // Failures are named by position counted from 0, so the second post, id 2, is "post 1".
        QTest::newRow("one saved, one failed, one skipped")
            << 0 << "" << 0 << false << -1 << "1 saved, 1 failed, 1 skipped, "
            << "page 1, post 1 (id 2): the server answered HTTP 404";
        // The board demands a key and the environment supplies no account, so the hint about
        // accounts is expected. The next row reaches the same status through a 403 reply to the
        // listing.
        QTest::newRow("Gelbooru refuses a request without an account")
            << 0 << "" << 0 << true << 3 << "nothing fetched, the board refused the request" << hintG;
        QTest::newRow("Danbooru refuses the account")
            << 1 << "" << 403 << false << 3 << "nothing fetched, the board refused the request" << hintD;
        QTest::newRow("the board's listing is broken")
            << 0 << "" << 404 << false << 3 << "nothing fetched, the board's listing could not be read"
            << "Page 1 could not be read: the board answered 404";
        QTest::newRow("the folder cannot be made")
            << 0 << "{file}" << 0 << false << 3 << "nothing fetched, could not create the folder "
            << "The batch could not start: ";
        QTest::newRow("the board lists no posts")
            << 0 << "" << 0 << false << 0 << "nothing fetched, the board listed no posts for these tags"
            << "The board listed no posts for these tags.";
    }

    void theFinalStatusSaysWhatHappened()
    {
        QFETCH(int, service);
        QFETCH(QString, basePath);
        QFETCH(int, listingStatus);
        QFETCH(bool, requireKey);
        QFETCH(int, postCount);
        QFETCH(QString, status);
        QFETCH(QString, console);

        TestBoardOptions options;
        // The marker -1 becomes 0 here; the posts for that row are put in by hand below.
        options.postCount = std::max(postCount, 0);
        options.requireGelbooruKey = requireKey;
        pointAtBoard(options);
        // The three posts give one of each outcome: a saved file, a 404, and a post without
        // file_url, which is skipped.
        if (postCount < 0)
            m_board->board()->setPosts({quickPost(1), failingPost(2), {{"id", 3}}});
        if (listingStatus != 0)
            m_board->board()->setListingReply(listingStatus, "{\"success\":false}", "application/json");
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        Window w(m_env);
        w.service->setCurrentIndex(service);
        // "{file}" puts the base folder beneath the plain file created above, where no folder can
        // be made. The other rows use a folder named after the row.
        w.basePath->setText(basePath == u"{file}" ? m_dir.filePath(QStringLiteral("blocker/inside/"))
                                                  : base(QString::fromLatin1(QTest::currentDataTag())));
        w.pages->setText(QStringLiteral("1"));
        w.tags->setText(QStringLiteral("kestrel"));
        w.send->click();

        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        const QString line = w.statusText();
        QVERIFY2(line.startsWith(QStringLiteral("\u201Ckestrel\u201D on ")), qPrintable(line));
        QVERIFY2(line.contains(status), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("Done")), qPrintable(line));
        // The folder is made for the first file: a batch that saved nothing
        // leaves none behind, and offers none to open.
        const bool fetched = !status.startsWith(QStringLiteral("nothing fetched"));
        // The base path in the field ends in a slash, so adding the tag gives the batch folder.
        // Whether it should exist follows from the expected status, which saves a column in the
        // table.
        QCOMPARE(QFileInfo::exists(w.basePath->text() + QStringLiteral("kestrel")), fetched);
        // isHidden() is used because this window is never shown. isVisible() would be false for
        // each of its children, while isHidden() tells only whether the button itself was hidden.
        QCOMPARE(!w.statusButton(QStringLiteral("openFolderButton"))->isHidden(), fetched);
        const QString words = w.console->toPlainText();
        if (console.isEmpty())
            QCOMPARE(words, completionMessage);
        else
            QVERIFY2(words.contains(console), qPrintable(words));
        QVERIFY(!w.statusButton(QStringLiteral("stopButton"))->isEnabled());
    }

    void failuresAreListedAndTheFolderOffered()
    {
        pointAtBoard();
        std::vector<nlohmann::json> posts{quickPost(1)};
        // Ids 2 to 26 are 25 failures. The console lists the first 20 and sums up the remaining 5
        // as "and 5 more".
        for (int id = 2; id <= 26; ++id)
            posts.push_back(failingPost(id));
        m_board->board()->setPosts(posts);
        Window w(m_env);
        // The window has to be on screen for the isVisible() check on the folder button to hold.
        w.window->show();
        w.basePath->setText(base(QStringLiteral("listed")));
        w.tags->setText(QStringLiteral("listed"));
        w.pages->setText(QStringLiteral("1"));
        w.send->click();

        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        const QStringList lines = w.console->toPlainText().split(u'\n');
        QVERIFY2(lines.first().contains(QStringLiteral("1 saved, 25 failed, 0 skipped")), qPrintable(lines.first()));
        QCOMPARE(lines.filter(QStringLiteral("  page 1, post ")).size(), 20);
        QVERIFY(lines.contains(QStringLiteral("  page 1, post 1 (id 2): the server answered HTTP 404")));
        QCOMPARE(lines.constLast(), QStringLiteral("  and 5 more"));

        QPushButton *open = w.statusButton(QStringLiteral("openFolderButton"));
        QVERIFY(open->isVisible());
        m_opened.clear();
        open->click();
        // Comparing the whole list also shows that one click opens the folder once and nothing
        // else.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(base(QStringLiteral("listed")) + QStringLiteral("listed/"))});
    }

    void theLastWordsAreTheWholeBatchsEvenAfterACleanPage()
    {
        pointAtBoard();
        // Danbooru, two posts a page: the failure is on the first page, and
        // the second, clean page ends last.
        nlohmann::json late = quickPost(4);
        // Holds back the last file so that page 2 finishes after page 1, with its failure, is
        // done.
        late["file_url"] = "{base}/files/4.png?delay=600";
        m_board->board()->setPosts({quickPost(1), failingPost(2), quickPost(3), late});
        Window w(m_env);
        w.service->setCurrentIndex(1);
        w.basePath->setText(base(QStringLiteral("lastwords")));
        w.pages->setText(QStringLiteral("2"));
        // Two posts a page puts ids 1 and 2 on page 1 and ids 3 and 4 on page 2, so the 404
        // belongs to page 1.
        w.num->setText(QStringLiteral("2"));
        w.send->click();

        QTRY_VERIFY_WITH_TIMEOUT(!w.statusText().contains(QStringLiteral("Downloading")), 20000);
        const QString words = w.console->toPlainText();
        QVERIFY2(!words.contains(completionMessage), qPrintable(words));
        // Adds up both pages: 1 saved and 1 failed on the first, 2 saved on the second.
        QVERIFY2(words.contains(QStringLiteral("3 saved, 1 failed, 0 skipped")), qPrintable(words));
        QVERIFY2(words.endsWith(QStringLiteral("  page 1, post 1 (id 2): the server answered HTTP 404")), qPrintable(words));
    }

    void stopEndsEveryBatchAndKeepsFinishedFiles_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the Stop button in the status bar") << "button";
        QTest::newRow("the Escape key") << "escape";
        QTest::newRow("the Board menu's entry") << "menu";
    }

    void stopEndsEveryBatchAndKeepsFinishedFiles()
    {
        QFETCH(QString, how);
        pointAtBoard();
        m_board->board()->setPosts({quickPost(1), slowPost(2), quickPost(3), slowPost(4)});
        Window w(m_env);
        w.window->show();
        // Key presses and shortcuts depend on the window being active, so the Escape row needs
        // this before it starts.
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        w.pages->setText(QStringLiteral("1"));
        w.basePath->setText(base(QStringLiteral("stop-") + how));
        QStringList folders;
        // Both batches fetch the same four posts; the differing tags give them separate folders
        // and keep the second press from being taken as a repeat.
        for (const QString &tag : {QStringLiteral("first"), QStringLiteral("second")}) {
            w.tags->setText(tag);
            w.send->click();
            folders << base(QStringLiteral("stop-") + how) + tag + u'/';
        }
        // Posts 1 and 3 are the quick ones, at positions 0 and 2. The slow ones at positions 1 and
        // 3 must leave no file.
        const QStringList quick{QStringLiteral(" 0 1.png"), QStringLiteral(" 2 3.png")};
        // Unfinished downloads end in ".part" and are left out here, so that the wait below looks
        // at completed files only.
        const auto finished = [](const QString &folder) {
            QStringList names = folderEntries(folder);
            names.removeIf([](const QString &name) { return name.endsWith(QStringLiteral(".part")); });
            return names;
        };
        for (const QString &folder : folders)
            QTRY_COMPARE_WITH_TIMEOUT(finished(folder), quick, 20000);
        // Makes sure that stopping interrupts transfers that are really running, and not just
        // files still waiting their turn.
        QTRY_VERIFY_WITH_TIMEOUT(m_board->board()->filesInFlight() >= 2, 10000);
        QPushButton *stop = w.statusButton(QStringLiteral("stopButton"));
        QVERIFY(stop->isEnabled());

        if (how == u"button") {
            stop->click();
        } else if (how == u"escape") {
            // With the focus in a text field, this shows that Escape stops the batches even while
            // the user is typing.
            w.tags->setFocus();
            QTest::keyClick(w.tags, Qt::Key_Escape);
        } else {
            auto *entry = w.window->findChild<QAction *>(QStringLiteral("stopAction"));
            QVERIFY(entry && entry->isEnabled());
            entry->trigger();
        }

        // At once: no batch left, each summary says it stopped, with its counts.
        const QStringList lines = w.statusText().split(u'\n');
        QCOMPARE(lines.size(), 2);
        // Each batch has saved its 2 quick files. The pattern leaves the total open, and
        // interrupted files must count neither as failed nor as skipped.
        for (const QString &line : lines)
            QVERIFY2(line.contains(QRegularExpression(QStringLiteral(" stopped: 2 of [0-9]+ saved, 0 failed, 0 skipped"))),
                     qPrintable(line));
        QVERIFY(w.console->toPlainText().contains(QStringLiteral("unfinished ones were removed")));
        QVERIFY(!stop->isEnabled());
        // No waiting here: the partial files have to be gone when the stop action returns.
        for (const QString &folder : folders)
            QCOMPARE(folderEntries(folder), quick);
    }

    void theWindowKeepsRespondingDuringASlowBatch()
    {
        TestBoardOptions options;
        options.postCount = 12;
        // An equal minimum and maximum fix each file at 524288 bytes, which takes 2 seconds at the
        // rate set below.
        options.minSize = options.maxSize = 512 * 1024;
        options.rateBytesPerSecond = 256 * 1024;
        pointAtBoard(options);
        Window w(m_env);
        w.window->show();
        w.basePath->setText(base(QStringLiteral("responsive")));
        w.pages->setText(QStringLiteral("1"));
        w.send->click();

        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        int ticks = 0;
        // Declared after the variables its handler captures by reference, so it is destroyed
        // before them.
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            // Measures the time since the previous tick. A blocked event loop delays the next
            // tick, so its length shows up as one large gap.
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
        });
        // Started before the timer, because the handler reads the clock on its first tick.
        clock.start();
        timer.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(w.console->toPlainText() == completionMessage, 30000);
        // The batch takes about four seconds; the timer must have kept firing
        // all along, not just before and after. The bound is loose because
        // test machines are shared; a window that waits for its downloads
        // would stall for the whole batch.
        QVERIFY2(ticks > 100, qPrintable(QString::number(ticks)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    }

    void closingTheWindowMidBatchLeavesNoPartialFile()
    {
        TestBoardOptions options;
        options.postCount = 6;
        // 8 MiB at 512 KiB a second takes 16 seconds a file, so none can be complete when the
        // window closes.
        options.minSize = options.maxSize = 8 * 1024 * 1024;
        options.rateBytesPerSecond = 512 * 1024;
        pointAtBoard(options);
        // Held by pointer so that the window can be destroyed in the middle of the test and the
        // time measured.
        auto w = std::make_unique<Window>(m_env);
        w->window->show();
        w->basePath->setText(base(QStringLiteral("closing")));
        w->pages->setText(QStringLiteral("1"));
        w->tags->setText(QStringLiteral("big"));
        w->send->click();
        const QString folder = base(QStringLiteral("closing")) + QStringLiteral("big/");
        QTRY_VERIFY_WITH_TIMEOUT(m_board->board()->filesInFlight() > 0, 10000);
        // Lets some data arrive, so that there is partial work to clear away.
        QTest::qWait(300);

        QElapsedTimer clock;
        clock.start();
        w->window->close();
        w.reset();
        // Far below the 16 seconds a file needs, so closing has to abort the transfers and not
        // wait for them.
        QVERIFY(clock.elapsed() < 2000);
        // No file could have finished, so an entry here would be a partial file left behind.
        QCOMPARE(folderEntries(folder), QStringList());
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSubmission)
#include "tst_submission.moc"
