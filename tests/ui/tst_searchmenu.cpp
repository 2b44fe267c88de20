#include "testboards.h"
#include "mainwindow.h"
#include "savedsearchesdialog.h"
#include "searchrulesdialog.h"
#include "scheduledupdates.h"
#include "memorysecretstore.h"
#include "search/savedsearches.h"
#include "search/tagrewriting.h"
#include "testboardthread.h"
#include "testfiles.h"
#include "windowenvironment.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QApplication>
#include <QTimer>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <memory>

using namespace kestrelpix;
using kestrelpix::testing::Danbooru;
using kestrelpix::testing::Gelbooru;
using kestrelpix::testing::Service;
using namespace Qt::StringLiterals;
using kestrelpix::testing::MemorySecretStore;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

int fileRequests(const TestBoardThread &board)
{
    const auto seen = board->requests();
    return int(std::count_if(seen.cbegin(), seen.cend(), [](const auto &r) { return r.path.startsWith(u"/files/"); }));
}

int listingRequests(const TestBoardThread &board)
{
    const auto seen = board->requests();
    return int(std::count_if(seen.cbegin(), seen.cend(), [](const auto &r) {
        return r.path == u"/index.php" || r.path == u"/posts.json";
    }));
}

// Listing requests that searched for `tag`, on either board.
int listingRequestsFor(const TestBoardThread &board, const QString &tag)
{
    const auto seen = board->requests();
    return int(std::count_if(seen.cbegin(), seen.cend(), [&tag](const auto &r) {
        return (r.path == u"/index.php" || r.path == u"/posts.json")
               && r.queryValue(u"tags"_s).split(u' ', Qt::SkipEmptyParts).contains(tag);
    }));
}

bool isTemporary(const QString &name)
{
    return name.endsWith(u".part"_s);
}

QStringList finishedFiles(const QString &folder)
{
    QStringList names = folderEntries(folder);
    names.removeIf(isTemporary);
    return names;
}

// Temporary files anywhere below `base`, hidden ones included.
QStringList temporariesBelow(const QString &base)
{
    QStringList found;
    QDirIterator it(base, {u"*.part"_s}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The board's id of a saved file, from its name " <index> <id>.<ext>".
qint64 postIdOf(const QString &name)
{
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    return words.size() == 2 ? words.at(1).section(u'.', 0, 0).toLongLong() : -1;
}

// The window as the user drives it: the fields, SEND IT and the Search menu.
struct Window {
    MemorySecretStore keyring;
    std::unique_ptr<MainWindow> window;

    explicit Window(const QProcessEnvironment &env)
        : window(std::make_unique<MainWindow>(env, settingsFilePath(env), &keyring))
    {
        window->show();
    }

    template<typename T>
    T *find(const QString &name) const
    {
        auto *object = window->findChild<T *>(name);
        if (!object)
            qFatal("no object %s", qPrintable(name));
        return object;
    }
    QAction *action(const QString &name) const { return find<QAction>(name); }

    void fill(Service service, const QString &tags, const QString &basePath, const QString &pages = u"1"_s,
              const QString &limit = u"20"_s)
    {
        find<QComboBox>(u"chooseServiceComboBox"_s)->setCurrentIndex(int(service));
        find<QLineEdit>(u"tagsLineEdit"_s)->setText(tags);
        find<QLineEdit>(u"pagesLineEdit"_s)->setText(pages);
        // Empty: the board's own page size.
        find<QLineEdit>(u"numLineEdit"_s)->setText(service == Danbooru ? limit : QString());
        find<QLineEdit>(u"setPathLineEdit"_s)->setText(basePath);
    }

    // Presses SEND IT and gives the status line once the batch has ended.
    QString send()
    {
        find<QPushButton>(u"sendPushButton"_s)->click();
        auto *stop = find<QPushButton>(u"stopButton"_s);
        QTest::qWait(0);
        if (!QTest::qWaitFor([stop] { return !stop->isEnabled(); }, 20000))
            return u"still running: "_s + status();
        return status();
    }

    // Triggers the update of every saved search and waits for its total.
    bool updateAll()
    {
        QAction *update = action(u"updateAllAction"_s);
        if (!QTest::qWaitFor([update] { return update->isEnabled(); }))
            return false;
        update->trigger();
        return QTest::qWaitFor([update] { return update->isEnabled(); }, 20000);
    }

    // Stops every batch as a user would: the status bar's button, Escape or
    // the Board menu. False when the way was not open to the user.
    bool stop(const QString &how)
    {
        if (how == u"button") {
            auto *button = find<QPushButton>(u"stopButton"_s);
            if (!button->isEnabled())
                return false;
            button->click();
            return true;
        }
        QAction *stopAction = action(u"stopAction"_s);
        if (!stopAction->isEnabled())
            return false;
        if (how == u"escape") {
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window.get()))
                return false;
            QTest::keyClick(window.get(), Qt::Key_Escape);
            return true;
        }
        stopAction->trigger();
        return true;
    }

    QString status() const { return find<QLabel>(u"statusLabel"_s)->text(); }
    QString lastConsoleLine() const { return console().trimmed().section(u'\n', -1); }
    QString console() const { return find<QTextBrowser>(u"consoleTextBrowser"_s)->toPlainText(); }
};

// Opens Search → This search's own rules…, answers it with `rules` (an
// empty text cancels it) and gives the rules it showed.
QString editSearchRules(QAction *action, const QString &rules)
{
    QString shown;
    QTimer::singleShot(0, qApp, [&shown, rules] {
        auto *dialog = qobject_cast<SearchRulesDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = dialog->editor()->toPlainText();
        if (rules.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->editor()->setPlainText(rules);
        dialog->okButton()->click();
    });
    action->trigger();
    return shown;
}

} // namespace

class SearchMenuTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_base;     // this test's base folder
    QString m_settings; // this test's settings file

    QProcessEnvironment m_env; // what the window reads in place of the process's

    void pointAt(const TestBoardThread &board)
    {
        m_env = kestrelpix::testing::windowEnvironment(board.baseUrl(), m_settings);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                                + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(m_base));
        m_settings = m_base + u"/kestrelpix.ini"_s;
        m_env = kestrelpix::testing::windowEnvironment({}, m_settings);
    }

    void theOptionsStartAsAUserExpects()
    {
        Window w(m_env);
        QAction *skip = w.action(u"skipExistingAction"_s);
        QAction *newOnly = w.action(u"newOnlyAction"_s);
        QAction *verify = w.action(u"verifyAction"_s);
        QVERIFY(skip->isCheckable() && skip->isChecked());
        QVERIFY(newOnly->isCheckable() && !newOnly->isChecked());
        QVERIFY(verify->isCheckable() && !verify->isChecked());
        // Without the skip both would have no files to work on.
        skip->setChecked(false);
        QVERIFY(!newOnly->isEnabled() && !verify->isEnabled());
        skip->setChecked(true);
        QVERIFY(newOnly->isEnabled() && verify->isEnabled());
    }

    void aSecondPressSkipsWhatIsThereUnlessToldNotTo_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::addColumn<int>("fetched");
        QTest::addColumn<QString>("counts");
        QTest::newRow("with the skip the files there are counted and not fetched")
            << true << 0 << u"0 saved, 0 failed, 0 skipped, 3 already there"_s;
        QTest::newRow("without it every file is fetched again")
            << false << 3 << u"3 saved, 0 failed, 0 skipped, 0 already there"_s;
    }

    void aSecondPressSkipsWhatIsThereUnlessToldNotTo()
    {
        QFETCH(bool, skip);
        QFETCH(int, fetched);
        QFETCH(QString, counts);

        TestBoardOptions options;
        options.postCount = 3;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);
        w.fill(Gelbooru, u"kestrel"_s, m_base);
        const QString first = w.send();
        QVERIFY2(first.contains(u"3 saved, 0 failed, 0 skipped, 0 already there"_s), qPrintable(first));
        const QString folder = buildFolderPath(m_base, u"kestrel"_s);
        const QStringList files = folderEntries(folder);
        QCOMPARE(files.size(), 3);

        w.action(u"skipExistingAction"_s)->setChecked(skip);
        board->resetStats();
        const QString second = w.send();
        QCOMPARE(fileRequests(board), fetched);
        // Everything already there is a batch that went well, not one that fetched nothing.
        QVERIFY2(second.contains(counts), qPrintable(second));
        QVERIFY2(!second.contains(u"nothing fetched"_s), qPrintable(second));
        QVERIFY2(!w.console().contains(u"Failed posts"_s), qPrintable(w.console()));
        QCOMPARE(folderEntries(folder), files);
    }

    void savedSearchesAreUpdatedWithOnlyWhatIsNew()
    {
        TestBoardOptions options;
        options.postCount = 4;
        options.newestFirst = true;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);

        w.fill(Gelbooru, u"kestrel"_s, m_base);
        w.action(u"saveSearchAction"_s)->trigger();
        // Two posts a page, so that an update has pages to leave unread.
        w.fill(Danbooru, u"falcon"_s, m_base, u"3"_s, u"2"_s);
        w.action(u"saveSearchAction"_s)->trigger();
        // The same search saved again replaces the first, with its new options.
        w.fill(Gelbooru, u"kestrel"_s, m_base);
        w.action(u"verifyAction"_s)->setChecked(true);
        w.action(u"saveSearchAction"_s)->trigger();
        w.action(u"verifyAction"_s)->setChecked(false);
        QVERIFY2(w.console().contains(m_settings), qPrintable(w.console()));

        SavedSearches saved(m_settings);
        QCOMPARE(saved.load(), QString());
        QCOMPARE(saved.searches().size(), 2);
        QCOMPARE(saved.searches().at(0).tags, u"kestrel"_s);
        QVERIFY(saved.searches().at(0).existing.verifies());
        QCOMPARE(saved.searches().at(1).board, u"danbooru"_s);
        QCOMPARE(saved.searches().at(1).limit, u"2"_s);
        QCOMPARE(saved.searches().at(1).pages, 3);
        QCOMPARE(QDir::cleanPath(saved.searches().at(1).basePath), QDir::cleanPath(m_base));

        board->resetStats();
        QVERIFY(w.updateAll());
        // The test board serves both boards the same files: the second
        // search links what the first one saved, with no request for them.
        QCOMPARE(fileRequests(board), 4);
        QCOMPARE(listingRequests(board), 1 + 3); // Danbooru's third page is the empty one past the end
        QVERIFY2(w.console().contains(u"[1/2] \u201Ckestrel\u201D on Gelbooru: 4 saved"_s), qPrintable(w.console()));
        QVERIFY2(w.console().contains(u"[2/2] \u201Cfalcon\u201D on Danbooru: 0 saved, 0 failed, 0 skipped, "
                                      "0 already there, 4 linked"_s),
                 qPrintable(w.console()));
        QVERIFY2(w.status().contains(u"Saved searches updated: 2 of 2 ok, 4 saved, 0 failed, 0 already there, "
                                     "4 linked"_s),
                 qPrintable(w.status()));

        // Run again at once: the first listing page of each, and no file.
        board->resetStats();
        QVERIFY(w.updateAll());
        QCOMPARE(fileRequests(board), 0);
        QCOMPARE(listingRequests(board), 2);
        // Danbooru's paging ended on its first page, so its other two posts were not listed.
        QVERIFY2(w.console().contains(u"Saved searches updated: 2 of 2 ok, 0 saved, 0 failed, 6 already there"_s),
                 qPrintable(w.console()));
        QVERIFY2(!w.console().contains(u"nothing fetched"_s), qPrintable(w.console()));

        // Two new posts on the board: only they are fetched, into both folders.
        options.postCount = 6;
        board->setOptions(options);
        board->resetStats();
        QVERIFY(w.updateAll());
        QCOMPARE(fileRequests(board), 2); // and linked into the second folder
        QCOMPARE(listingRequests(board), 1 + 2); // Danbooru's first page is all new
        QCOMPARE(folderEntries(buildFolderPath(m_base, u"kestrel"_s)).size(), 6);
        QCOMPARE(folderEntries(buildFolderPath(m_base, u"falcon"_s)).size(), 6);
    }

    void stopEndsTheWholeUpdate_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stopped with the status bar's button") << u"button"_s;
        QTest::newRow("stopped with Escape") << u"escape"_s;
        QTest::newRow("stopped from the Board menu") << u"menu"_s;
    }

    void stopEndsTheWholeUpdate()
    {
        QFETCH(QString, how);

        TestBoardOptions options;
        options.postCount = 4;
        // Sizes far apart, so that at the same pace some files are done
        // while others are still being written.
        options.maxSize = 600000;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);
        const QStringList tags = {u"kestrel"_s, u"falcon"_s, u"merlin"_s};
        for (const QString &tag : tags) {
            w.fill(Gelbooru, tag, m_base);
            w.action(u"saveSearchAction"_s)->trigger();
        }
        const QString first = buildFolderPath(m_base, tags.at(0));

        board->setRateBytesPerSecond(100000);
        QAction *update = w.action(u"updateAllAction"_s);
        QVERIFY(QTest::qWaitFor([update] { return update->isEnabled(); }));
        update->trigger();
        // Stop is pressed with one file finished and another half written.
        const bool midway = QTest::qWaitFor(
            [&first] {
                const QStringList names = folderEntries(first);
                return std::any_of(names.cbegin(), names.cend(), isTemporary)
                       && !std::all_of(names.cbegin(), names.cend(), isTemporary);
            },
            20000);
        QVERIFY2(midway, qPrintable(folderEntries(first).join(u'|')));
        QVERIFY(w.stop(how));

        // The update is over, not moved on to the next search.
        QVERIFY(QTest::qWaitFor([update] { return update->isEnabled(); }, 20000));
        QVERIFY(!w.find<QPushButton>(u"stopButton"_s)->isEnabled());
        QVERIFY(!w.action(u"stopAction"_s)->isEnabled());
        QVERIFY(w.find<QPushButton>(u"sendPushButton"_s)->isEnabled());
        QCOMPARE(listingRequestsFor(board, tags.at(1)), 0);
        QCOMPARE(listingRequestsFor(board, tags.at(2)), 0);
        QVERIFY(!QFileInfo::exists(buildFolderPath(m_base, tags.at(1))));
        QVERIFY(!QFileInfo::exists(buildFolderPath(m_base, tags.at(2))));

        QCOMPARE(temporariesBelow(m_base), QStringList());
        const QStringList kept = finishedFiles(first);
        QVERIFY(!kept.isEmpty() && kept.size() < options.postCount);
        for (const QString &name : kept)
            QCOMPARE(QFileInfo(first + name).size(), board->fileSize(postIdOf(name)));

        const QString stopped = w.lastConsoleLine();
        QVERIFY2(stopped.startsWith(u"Update of saved searches stopped:"_s), qPrintable(w.console()));
        QVERIFY2(stopped.contains(u"%1 saved"_s.arg(kept.size())), qPrintable(w.console()));
        QVERIFY2(!w.console().contains(u"3 of 3 ok"_s), qPrintable(w.console()));
        // The stopped search, with how far it got, then the ones that never
        // began in their places, then the total; the console tells them too.
        const QStringList status = w.status().split(u'\n');
        QCOMPARE(status.size(), 4);
        QVERIFY2(status.at(0).startsWith(u"[1/3] \u201Ckestrel\u201D on Gelbooru stopped: %1 of 4 saved"_s.arg(kept.size())),
                 qPrintable(w.status()));
        QCOMPARE(status.at(1), u"[2/3] \u201Cfalcon\u201D on Gelbooru stopped before it began"_s);
        QCOMPARE(status.at(2), u"[3/3] \u201Cmerlin\u201D on Gelbooru stopped before it began"_s);
        QVERIFY(status.at(3).startsWith(u"Update of saved searches stopped:"_s));
        QVERIFY2(w.console().contains(status.at(1)) && w.console().contains(status.at(2)), qPrintable(w.console()));

        // A second update starts afresh and fetches only what the first left.
        board->setRateBytesPerSecond(0);
        QVERIFY(w.updateAll());
        // The other two searches find the same files on the test board,
        // saved by the first: they link them.
        const int missing = options.postCount - int(kept.size());
        QVERIFY2(w.lastConsoleLine().contains(
                     u"Saved searches updated: 3 of 3 ok, %1 saved, 0 failed, %2 already there, %3 linked"_s
                         .arg(missing)
                         .arg(kept.size())
                         .arg(2 * options.postCount)),
                 qPrintable(w.console()));
        QVERIFY2(!w.lastConsoleLine().contains(u"stopped"_s), qPrintable(w.console()));
        for (const QString &tag : tags) {
            QCOMPARE(listingRequestsFor(board, tag), tag == tags.at(0) ? 2 : 1);
            QCOMPARE(folderEntries(buildFolderPath(m_base, tag)).size(), options.postCount);
        }
        QCOMPARE(temporariesBelow(m_base), QStringList());
    }

    void savedSearchesAreListedRunEditedAndForgotten()
    {
        TestBoardOptions options;
        options.postCount = 3;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);
        w.fill(Gelbooru, u"kestrel"_s, m_base);
        w.action(u"saveSearchAction"_s)->trigger();
        w.fill(Danbooru, u"falcon"_s, m_base, u"2"_s, u"5"_s);
        w.action(u"newOnlyAction"_s)->setChecked(true);
        QCOMPARE(editSearchRules(w.action(u"searchRulesAction"_s), u"comic english"_s), QString());
        w.action(u"sidecarTextAction"_s)->setChecked(true);
        w.action(u"saveSearchAction"_s)->trigger();
        w.action(u"newOnlyAction"_s)->setChecked(false);
        w.action(u"sidecarTextAction"_s)->setChecked(false);
        QCOMPARE(editSearchRules(w.action(u"searchRulesAction"_s), QString()), u"comic english"_s);

        w.action(u"savedSearchesAction"_s)->trigger();
        auto *dialog = w.window->findChild<SavedSearchesDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        auto *list = dialog->findChild<QTreeWidget *>(u"savedSearchList"_s);
        const auto row = [list](int index) {
            QStringList texts;
            for (int column = 0; column < list->columnCount(); ++column)
                texts << list->topLevelItem(index)->text(column);
            return texts;
        };
        QCOMPARE(list->topLevelItemCount(), 2);
        const QString kestrelFolder = QDir::toNativeSeparators(buildFolderPath(m_base, u"kestrel"_s));
        QCOMPARE(row(0), (QStringList{u"Gelbooru"_s, u"kestrel"_s, kestrelFolder, u"1 page, skips files there"_s,
                                      u"never"_s, QString(), u"not scheduled"_s}));
        QCOMPARE(row(1).at(3), u"2 pages, 5 per page, skips files there, only new posts, tags beside each file (.txt), "
                               u"1 rule of its own"_s);

        // Run the first alone: what it found shows in its row.
        list->topLevelItem(0)->setSelected(true);
        dialog->findChild<QPushButton *>(u"runButton"_s)->click();
        QAction *update = w.action(u"updateAllAction"_s);
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled() && list->topLevelItemCount() == 2 && row(0).at(5) != QString(),
                                 20000);
        QCOMPARE(row(0).at(5), u"3 new, 0 failed"_s);
        QVERIFY(row(0).at(4) != u"never"_s);
        QCOMPARE(row(1).at(4), u"never"_s);
        QCOMPARE(listingRequestsFor(board, u"falcon"_s), 0);

        // Edit puts the search into the fields.
        list->clearSelection();
        list->topLevelItem(1)->setSelected(true);
        dialog->findChild<QPushButton *>(u"editButton"_s)->click();
        QCOMPARE(w.find<QLineEdit>(u"tagsLineEdit"_s)->text(), u"falcon"_s);
        QCOMPARE(w.find<QComboBox>(u"chooseServiceComboBox"_s)->currentIndex(), int(Danbooru));
        QCOMPARE(w.find<QLineEdit>(u"pagesLineEdit"_s)->text(), u"2"_s);
        QVERIFY(w.action(u"newOnlyAction"_s)->isChecked());
        QVERIFY(w.action(u"sidecarTextAction"_s)->isChecked());
        QVERIFY(!w.action(u"sidecarJsonAction"_s)->isChecked());
        // Its own rules come with it too. Saved again with the post as listed
        // and other rules, it replaces the search.
        QCOMPARE(w.action(u"searchRulesAction"_s)->text(), u"This search's own &rules (1)\u2026"_s);
        QCOMPARE(editSearchRules(w.action(u"searchRulesAction"_s), u"comic\nrating:e"_s), u"comic english"_s);
        w.action(u"sidecarJsonAction"_s)->setChecked(true);
        w.action(u"saveSearchAction"_s)->trigger();
        {
            SavedSearches kept(m_settings);
            QCOMPARE(kept.load(), QString());
            QCOMPARE(kept.searches().value(1).rules, u"comic\nrating:e"_s);
        }

        // Removing forgets the search and leaves its files.
        w.action(u"savedSearchesAction"_s)->trigger();
        QTRY_VERIFY(w.window->findChild<SavedSearchesDialog *>() && w.window->findChild<SavedSearchesDialog *>()->isVisible());
        dialog = w.window->findChild<SavedSearchesDialog *>();
        list = dialog->findChild<QTreeWidget *>(u"savedSearchList"_s);
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(row(1).at(3),
                 u"2 pages, 5 per page, skips files there, only new posts, tags and post beside each file (.txt, .json), "
                 u"2 rules of its own"_s);
        list->topLevelItem(0)->setSelected(true);
        dialog->findChild<QPushButton *>(u"removeButton"_s)->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(1), u"falcon"_s);
        QCOMPARE(finishedFiles(buildFolderPath(m_base, u"kestrel"_s)).size(), 3);
        SavedSearches saved(m_settings);
        QCOMPARE(saved.load(), QString());
        QCOMPARE(saved.searches().size(), 1);
    }

    // The schedule's clock is the test's: nothing here waits for hours.
    void scheduledUpdatesRunWhatIsDueAndTellOnlyOfNews()
    {
        TestBoardOptions options;
        options.postCount = 3;
        options.newestFirst = true;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);
        w.fill(Gelbooru, u"kestrel"_s, m_base);
        w.action(u"saveSearchAction"_s)->trigger();
        QAction *update = w.action(u"updateAllAction"_s);
        QTRY_VERIFY(update->isEnabled());

        QDateTime now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        w.window->findChild<SearchController *>()->setClock([&now] { return now; });
        auto *schedule = w.window->findChild<ScheduledUpdates *>();
        QSignalSpy notifications(schedule, &ScheduledUpdates::notified);
        QVERIFY(w.action(u"updateEvery0"_s)->isChecked()); // off until chosen
        w.action(u"updateEvery6"_s)->trigger();
        QVERIFY(w.action(u"updateEvery6"_s)->isChecked());
        QCOMPARE(UpdateSchedule::savedInterval(m_settings), 6);

        const auto dueText = [&w]() {
            w.action(u"savedSearchesAction"_s)->trigger();
            auto *list = w.window->findChild<SavedSearchesDialog *>()->findChild<QTreeWidget *>(u"savedSearchList"_s);
            return list->topLevelItem(0)->text(6);
        };
        const auto local = [](const QDateTime &time) {
            return time.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
        };
        QCOMPARE(dueText(), u"now"_s);

        // Never checked: due at once; three new files.
        schedule->checkDue();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled() && !schedule->runningScheduled(), 20000);
        QCOMPARE(finishedFiles(buildFolderPath(m_base, u"kestrel"_s)).size(), 3);
        QCOMPARE(notifications.size(), 1);
        QCOMPARE(notifications.at(0).at(0).toString(), u"3 new files in 1 search"_s);
        QCOMPARE(dueText(), local(now.addSecs(6 * 3600)));

        // Not due yet: nothing is asked of the board.
        board->resetStats();
        now = now.addSecs(5 * 3600);
        schedule->checkDue();
        QTest::qWait(50);
        QCOMPARE(listingRequests(board), 0);

        // Due, and nothing new: no notification, and the next check waits twice as long.
        now = now.addSecs(3600);
        schedule->checkDue();
        QTRY_VERIFY_WITH_TIMEOUT(listingRequests(board) == 1 && update->isEnabled() && !schedule->runningScheduled(),
                                 20000);
        QCOMPARE(notifications.size(), 1);
        QCOMPARE(dueText(), local(now.addSecs(12 * 3600)));
    }

    void withNoSavedSearchTheConsoleSaysHowToKeepOne()
    {
        Window w(m_env);
        QVERIFY(w.updateAll());
        QVERIFY2(w.console().contains(u"No saved searches in"_s), qPrintable(w.console()));
        QVERIFY(!QFileInfo::exists(m_settings));
    }

    void verifyingRepairsACorruptedFile()
    {
        TestBoardOptions options;
        options.postCount = 3;
        TestBoardThread board(options);
        pointAt(board);
        Window w(m_env);
        w.fill(Danbooru, u"merlin"_s, m_base);
        QVERIFY(w.send().contains(u"3 saved"_s));

        const QString folder = buildFolderPath(m_base, u"merlin"_s);
        const QString damaged = folder + folderEntries(folder).at(1);
        const QByteArray good = readFile(damaged);
        QByteArray bad = good;
        bad[20] = char(bad[20] ^ 0x5a);
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bad), bad.size());
        file.close();

        w.action(u"verifyAction"_s)->setChecked(true);
        board->resetStats();
        const QString line = w.send();
        QVERIFY2(line.contains(u"0 saved, 0 failed, 0 skipped, 2 already there, 1 repaired"_s), qPrintable(line));
        QCOMPARE(fileRequests(board), 1);
        QCOMPARE(readFile(damaged), good);
    }
};

QTEST_MAIN(SearchMenuTest)
#include "tst_searchmenu.moc"
