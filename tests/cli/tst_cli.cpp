/*
 * Runs the built kestrelpix-cli as a child process against a test board and checks its exit code,
 * both output streams, the files it leaves and the requests the board recorded. cliEnvironment
 * gives a run settings and a library of its own, withOut points its files into a scratch folder,
 * and runCli starts it and collects the result. Tests that run the program more than once reuse
 * one environment, because the runs must share the library and settings. Data functions hold the
 * cases, and the function of the same name without _data runs once per row.
 */
#include "testboards.h"
#include "search/savedsearches.h"
#include "testboardthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <system_error>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;
using kestrelpix::testing::RecordedRequest;
using kestrelpix::testing::TestBoard;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;
using kestrelpix::SavedSearch;
using kestrelpix::SavedSearches;

namespace {

const QString cliPath = QStringLiteral(KESTRELPIX_CLI_PATH);

// Empty lines are dropped, so a line count compared in a test does not show blank lines in the
// output.
QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// No lines at all gives an empty text, which lets a test compare the summary of a run that printed
// nothing.
QString lastLine(const QString &text)
{
    const QStringList all = lines(text);
    return all.isEmpty() ? QString() : all.constLast();
}

// The program's settings come from the test alone: the board's address, and
// a configuration file that does not exist.
QProcessEnvironment cliEnvironment(const QString &boardUrl, const QString &scratch)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Variables of the shell that runs the tests could change what the program does, so those with
    // the program's prefix go. keys() is a separate list, which makes removing during the loop
    // harmless.
    for (const QString &name : env.keys()) {
        if (name.startsWith(u"KESTRELPIX_"))
            env.remove(name);
    }
    env.insert(u"KESTRELPIX_GELBOORU_HOST"_s, boardUrl);
    // One test board plays both sites, so the same post has the same file on either. The test that
    // updates two searches relies on this when it counts linked files.
    env.insert(u"KESTRELPIX_DANBOORU_HOST"_s, boardUrl);
    env.insert(u"KESTRELPIX_CONFIG"_s, scratch + u"/no-such-config.ini"_s);
    // A library of its own, never the user's, outside the folders the test looks into.
    static QTemporaryDir libraries;
    static int made = 0;
    // The counter makes a new path at each call: library-1.sqlite, then library-2.sqlite. Runs
    // that are meant to see each other's library must therefore be given the same returned
    // environment, not one from a second call.
    env.insert(u"KESTRELPIX_LIBRARY"_s, libraries.filePath(u"library-%1.sqlite"_s.arg(++made)));
    return env;
}

// The same, with the settings file (and so the saved searches) at `config`.
QProcessEnvironment configEnvironment(const QString &boardUrl, const QString &scratch, const QString &config)
{
    QProcessEnvironment env = cliEnvironment(boardUrl, scratch);
    // Replaces the path of the missing file that cliEnvironment has just set.
    env.insert(u"KESTRELPIX_CONFIG"_s, config);
    return env;
}

// True when the file could be opened and took the whole text. The parent folder has to exist
// already. The file is closed on return, so a program started afterwards reads all of it.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The initial values describe a run that did not end: -1 and CrashExit match no expected result,
// so a run that timed out fails the first check made of it.
struct CliRun {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
    QString summary() const { return lastLine(out); }
};

// Waits until the program has ended and returns what it printed. An empty working directory leaves
// the child in the one of the test process.
CliRun runCli(const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs = 60000,
            const QString &workingDirectory = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory);
    process.start(cliPath, arguments);
    CliRun run;
    // Also false when the program could not be started at all, so both cases give the warning and
    // the initial CliRun. Killing and waiting again keeps a hung program from outliving the test
    // and its scratch folder.
    if (!process.waitForFinished(timeoutMs)) {
        qWarning("kestrelpix-cli %s did not end", qPrintable(arguments.join(u' ')));
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    // QProcess collects both streams while it waits, so a long output cannot fill the pipe and
    // block the program.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// "{dir}" in an argument is the scratch folder; without --out of their own
// the files go to "<scratch>/out".
QStringList withOut(QStringList arguments, const QString &scratch)
{
    for (QString &argument : arguments)
        argument.replace(u"{dir}"_s, scratch);
    // Tests of commands that take no folder, such as --stats or --update-all, call runCli without
    // this helper, since an added --out would be one more option to refuse or obey.
    if (!arguments.contains(u"--out"_s))
        arguments << u"--out"_s << scratch + u"/out"_s;
    return arguments;
}

// Post 1000 is a plain file, post 1001 answers with the faults in `query`.
std::vector<nlohmann::json> plainAndFaultyPost(const QString &query)
{
    // The query goes straight onto the address: "status=404" makes 1001 point to
    // /files/1001.png?status=404. The sound post beside it shows that one fault does not take the
    // rest of the page down.
    return {{{"id", 1000}, {"file_url", "{base}/files/1000.png"}},
            {{"id", 1001}, {"file_url", "{base}/files/1001.png?" + query.toStdString()}}};
}

TestBoardOptions boardOptions(int posts, int latencyMs = 0)
{
    TestBoardOptions options;
    options.postCount = posts;
    options.latencyMs = latencyMs;
    return options;
}

// The name starts with a space, so splitting " 99 1099.png" at spaces gives "", "99" and
// "1099.png". Section 2 is the last of these, and the part before its dot is 1099.
qint64 idOfFileName(const QString &name)
{
    // " <index> <id>.<ext>"
    return name.section(u' ', 2).section(u'.', 0, 0).toLongLong();
}

// Three Danbooru posts with tags by category, a rating and a source, as
// the library keeps them and the sidecars write them.
TestBoardOptions taggedPosts()
{
    // All three posts share "kestrel", "alice" and "bob". Post 1000 alone has "heron" and post
    // 1002 alone has "owl", which is what the look-up tests use to tell them apart.
    TestBoardOptions options;
    std::vector<nlohmann::json> posts;
    const char *const general[] = {"kestrel heron", "kestrel", "kestrel owl"};
    for (int i = 0; i < 3; ++i) {
        const std::string id = std::to_string(1000 + i);
        posts.push_back({{"id", 1000 + i}, {"file_url", "{base}/files/" + id + ".png"},
                         {"tag_string_general", general[i]}, {"tag_string_character", "alice"},
                         {"tag_string_artist", "bob"}, {"rating", "g"}, {"source", "https://example.org/" + id}});
    }
    options.posts = std::move(posts);
    return options;
}

// Kept without --out, so that withOut can add the scratch folder of the test that uses it.
const QStringList taggedSearch{u"--board"_s, u"danbooru"_s, u"--tags"_s, u"kestrel"_s, u"--pages"_s, u"1"_s};

// Counts requests, not different files, so a file fetched twice counts as two. Listings are left
// out because their paths do not begin with /files/.
int fileRequests(const TestBoard &board)
{
    const QList<RecordedRequest> seen = board.requests();
    return int(std::count_if(seen.cbegin(), seen.cend(),
                             [](const RecordedRequest &r) { return r.path.startsWith(u"/files/"_s); }));
}

// Every line of the output, in order, starts with the expected one.
void compareLineStarts(const QString &output, const QStringList &expected)
{
    // A failed check returns from this helper alone, not from the test that called it, so it
    // belongs at the end of a test or before a look at currentTestFailed.
    const QStringList got = lines(output);
    QVERIFY2(got.size() == expected.size(), qPrintable(output));
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(got.at(i).startsWith(expected.at(i)), qPrintable(u"line %1 of:\n"_s.arg(i + 1) + output));
}

// Three posts told apart by a tag (heron) and a rating (e), for the rules
// that leave posts out.
TestBoardOptions threePostsToFilter()
{
    // Post 1000 has the tag, 1001 has the rating and 1002 has neither, so a rule against heron and
    // one against rating:e together leave 1002.
    TestBoardOptions options;
    options.posts = std::vector<nlohmann::json>{
        {{"id", 1000}, {"file_url", "{base}/files/1000.png"}, {"tag_string", "kestrel heron"}, {"rating", "g"}},
        {{"id", 1001}, {"file_url", "{base}/files/1001.png"}, {"tag_string", "kestrel"}, {"rating", "e"}},
        {{"id", 1002}, {"file_url", "{base}/files/1002.png"}, {"tag_string", "kestrel"}, {"rating", "g"}}};
    return options;
}

} // namespace

// There are no data members: each test builds its own board, scratch folder and environment, so
// tests and rows can run alone or in any order. checkRefused sits outside the slots section
// because Qt Test would otherwise run it as a test.
class TestCli : public QObject
{
    Q_OBJECT

private:
    // Refused input: exit code 2, nothing on stdout, no folder, no request.
    static void checkRefused(const QStringList &arguments, const QStringList &extraEnv, QString *error)
    {
        TestBoardThread board;
        QTemporaryDir scratch;
        QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        // An entry is written NAME=value. The name is what stands before the first equals sign and
        // the value is all that follows, further equals signs included.
        for (const QString &entry : extraEnv)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // The error text is handed out before the comparisons, because a failed one leaves the
        // function at once.
        const CliRun run = runCli(withOut(arguments, scratch.path()), env);
        *error = run.err;
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        // The scratch folder must be empty, without even the "out" folder. The library does not
        // disturb this, since cliEnvironment keeps it in another folder.
        QCOMPARE(folderEntries(scratch.path()), QStringList());
        QCOMPARE(board->requests().size(), 0);
    }

private slots:
    void aBatchSavesEveryFileIntoTheWindowsFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<int>("files");
        QTest::addColumn<QStringList>("samples");

        // The samples show pages of 100 posts, with the index starting again on each page: 230
        // posts make pages of 100, 100 and 30, so the last file is number 29 of the third page
        // with id 1229.
        QTest::newRow("Gelbooru over three pages, a colon in the tags becomes a space")
            << QStringList{u"--tags"_s, u"a b:c"_s} << 230 << u"a b c"_s << 230
            << QStringList{u" 0 1000.png"_s, u" 99 1099.png"_s, u" 0 1100.png"_s, u" 29 1229.png"_s};
        // Two pages of 40 give 80 files out of 150 posts. Page two begins with id 1040, and a page
        // size that was ignored would show up as another index in the samples.
        QTest::newRow("Gelbooru stops at --pages and takes --limit as its page size")
            << QStringList{u"--tags"_s, u"kestrel"_s, u"--pages"_s, u"2"_s, u"--limit"_s, u"40"_s} << 150
            << u"kestrel"_s << 80 << QStringList{u" 0 1000.png"_s, u" 39 1039.png"_s, u" 0 1040.png"_s, u" 39 1079.png"_s};
        // Sixteen posts in pages of seven make 7, 7 and 2, which puts id 1007 at index 0 of page
        // two and id 1015 at index 1 of page three.
        QTest::newRow("Danbooru with --limit, an apostrophe is kept as %27")
            << QStringList{u"--board"_s, u"danbooru"_s, u"--tags"_s, u"don't"_s, u"--limit"_s, u"7"_s} << 16
            << u"don%27t"_s << 16 << QStringList{u" 6 1006.png"_s, u" 0 1007.png"_s, u" 1 1015.png"_s};
        // Without --limit the samples fit pages of 20: id 1019 is the last of the first page, and
        // 1044 is number 4 on the third, which holds the remaining five posts.
        QTest::newRow("Danbooru with its preset limit, any case of the board name, non-ASCII tags")
            << QStringList{u"--board"_s, u"DanBooru"_s, u"--tags"_s, u"\u732B rating:safe"_s} << 45
            << u"\u732B rating safe"_s << 45 << QStringList{u" 19 1019.png"_s, u" 4 1044.png"_s};
        // encodeTags takes out the quotes and the backslash, leaving "../upx", and the folder name
        // then loses its slash. What remains, "..upx", is one ordinary name, since only trailing
        // dots are trimmed.
        QTest::newRow("slashes, quotes and backslashes in the tags name no other folder")
            << QStringList{u"--tags"_s, u"../\"up\"\\x"_s} << 1 << u"..upx"_s << 1 << QStringList{u" 0 1000.png"_s};
        // Both dots are trailing, so the trimmed name is empty and becomes "_". Used as it stands,
        // ".." would lead out of the base folder.
        QTest::newRow("tags of two dots name a folder inside the base, not the base's parent")
            << QStringList{u"--tags"_s, u".."_s} << 1 << u"_"_s << 1 << QStringList{u" 0 1000.png"_s};
        QTest::newRow("a Windows device name gets a mark on every platform")
            << QStringList{u"--tags"_s, u"con"_s} << 1 << u"con_"_s << 1 << QStringList{u" 0 1000.png"_s};
        // The character takes three bytes in UTF-8, so 66 of them make 198 bytes. One more would
        // make 201, past the 200 a folder name may have.
        QTest::newRow("tags longer than a folder name may be are cut")
            << QStringList{u"--tags"_s, QString(100, u'\u732B')} << 1 << QString(66, u'\u732B') << 1
            << QStringList{u" 0 1000.png"_s};
        QTest::newRow("an --out with a trailing separator gets no second one")
            << QStringList{u"--tags"_s, u"t"_s, u"--out"_s, u"{dir}/out/"_s} << 3 << u"t"_s << 3
            << QStringList{u" 2 1002.png"_s};
    }

    void aBatchSavesEveryFileIntoTheWindowsFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, posts);
        QFETCH(QString, folderName);
        QFETCH(int, files);
        QFETCH(QStringList, samples);

        TestBoardThread board(boardOptions(posts));
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut(arguments, scratch.path()), cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const QString out = scratch.filePath(u"out"_s);
        const QString folder = out + u'/' + folderName + u'/';
        // Exactly one entry below the base folder: tags that led to a second or a nested folder
        // would fail here even with the right number of files.
        QCOMPARE(folderEntries(out), QStringList{folderName});
        QCOMPARE(folderEntries(folder).size(), files);
        for (const QString &name : samples) {
            const qint64 id = idOfFileName(name);
            // The body is compared with what the board generates for that id, so files with
            // swapped or shortened contents are caught as well as missing ones.
            QCOMPARE(readFile(folder + name), TestBoard::fileBody(id, board->fileSize(id)));
        }

        QCOMPARE(lines(run.out).constFirst(), u"Downloading into "_s + folder);
        const QString summary = run.summary();
        // One argument fills both places, because arg() replaces every occurrence of the lowest
        // marker: with 80 files the text is "80 of 80 files saved, 0 failed, ".
        QVERIFY2(summary.startsWith(u"%1 of %1 files saved, 0 failed, "_s.arg(files)), qPrintable(summary));
        QVERIFY2(summary.endsWith(u" into "_s + folder), qPrintable(summary));
        QCOMPARE(run.err, QString());
    }

    void savedAccountsRankBelowTheEnvironmentAndTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("settingsFile"); // empty: none
        QTest::addColumn<QString>("envKey");          // empty: not set
        QTest::addColumn<QString>("expectedKey");

        // The two later rows add one higher-ranking source at a time while the saved key stays in
        // place, so each row shows which source wins and not merely which one exists.
        const QByteArray fileKey = "[gelbooru]\napi_key = file-key\n";
        QTest::newRow("keys saved from the window are used")
            << QByteArray() << QString() << u"saved-key"_s;
        QTest::newRow("the settings file wins over a saved key") << fileKey << QString() << u"file-key"_s;
        QTest::newRow("the environment wins over both") << fileKey << u"env-key"_s << u"env-key"_s;
    }

    void savedAccountsRankBelowTheEnvironmentAndTheSettingsFile()
    {
        QFETCH(QByteArray, settingsFile);
        QFETCH(QString, envKey);
        QFETCH(QString, expectedKey);

        TestBoardOptions options = boardOptions(2);
        // With the key demanded by the board, the run also fails if no source was read at all.
        options.requireGelbooruKey = true;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        const QString settingsPath = scratch.filePath(u"kestrelpix.ini"_s);
        // The accounts file is found beside the settings file and by its name, kestrelpix.ini and
        // kestrelpix-accounts.ini. The path is therefore set in each row, even in the one where
        // the settings file itself is not written.
        env.insert(u"KESTRELPIX_CONFIG"_s, settingsPath);
        if (!envKey.isEmpty())
            env.insert(u"KESTRELPIX_GELBOORU_API_KEY"_s, envKey);
        if (!settingsFile.isEmpty()) {
            QFile file(settingsPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settingsFile);
        }
        // As the window saves them when the user keeps the keys in the file.
        QFile accounts(scratch.filePath(u"kestrelpix-accounts.ini"_s));
        QVERIFY(accounts.open(QIODevice::WriteOnly));
        // place=file says that the keys are in this file, so the run does not depend on a keyring
        // service on the machine.
        accounts.write("[gelbooru]\nuser_id=4242\napi_key=saved-key\n[keys]\nplace=file\n");
        accounts.close();

        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s, u"--pages"_s, u"1"_s}, scratch.path()), env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const auto requests = board->requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().queryValue(u"api_key"_s), expectedKey);
        // The user id stands in the accounts file alone, yet it is expected in all rows: the
        // sources are combined value by value, and a key from elsewhere does not hide the rest of
        // the account.
        QCOMPARE(requests.first().queryValue(u"user_id"_s), u"4242"_s);
    }

    void withoutOutTheBoardsDefaultFolderIsMadeWithItsParents()
    {
        TestBoardThread board(boardOptions(2));
        QTemporaryDir home;
        QProcessEnvironment env = cliEnvironment(board.baseUrl(), home.path());
        // Without --out the default folder comes from the user's home, so home and configuration
        // folder both point into the scratch folder. Otherwise the test would write among the
        // files of whoever runs it.
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u".config"_s));
        const CliRun run = runCli({u"--tags"_s, u"fresh"_s}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const QString summary = run.summary();
        // Takes what follows the last " into " of the summary, so the test learns the default
        // folder from the program and need not know its name in advance.
        const QString folder = summary.section(u" into "_s, -1);
        QVERIFY2(folder.startsWith(home.path() + u'/') && folder.endsWith(u"/fresh/"_s), qPrintable(summary));
        QCOMPARE(folderEntries(folder), (QStringList{u" 0 1000.png"_s, u" 1 1001.png"_s}));
    }

    void aFailedPostOrPageGivesExitCodeOneAndSaysWhy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("faultyPostQuery"); // empty: two generated posts
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("summaryStart");
        QTest::addColumn<QStringList>("saved");

        // The page is numbered from 1 and the post from 0, so the second post of the first page is
        // "page 1, post 1".
        QTest::newRow("a post answering 404 is listed with its id and reason")
            << QStringList{u"--tags"_s, u"t"_s} << u"status=404"_s << u"  page 1, post 1 (id 1001): "_s
            << u"1 of 2 files saved, 1 failed"_s << QStringList{u" 0 1000.png"_s};
        // --retries 0 leaves a single try, so the cut body is reported at once and the expected
        // count does not depend on a later attempt.
        QTest::newRow("a body cut short leaves no file and is listed")
            << QStringList{u"--tags"_s, u"t"_s, u"--retries"_s, u"0"_s} << u"cut=1"_s << u"(id 1001): "_s
            << u"1 of 2 files saved, 1 failed"_s << QStringList{u" 0 1000.png"_s};
        QTest::newRow("Gelbooru without a key shows the board's message")
            << QStringList{u"--tags"_s, u"t"_s} << QString()
            << u"Missing authentication: send your api_key and numeric user_id."_s
            << u"0 of 0 files saved, 0 failed"_s << QStringList();
        // With --tag-limit 3 all three words are sent, one more than the board takes, so its
        // refusal comes back. Under a limit of 2 the program would split the search here and no
        // error would appear.
        QTest::newRow("Danbooru over its tag limit shows the board's message")
            << QStringList{u"--board"_s, u"danbooru"_s, u"--tags"_s, u"a b c"_s, u"--tag-limit"_s, u"3"_s} << QString()
            << u"You cannot search for more than 2 tags at a time."_s << u"0 of 0 files saved, 0 failed"_s
            << QStringList();
    }

    void aFailedPostOrPageGivesExitCodeOneAndSaysWhy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, faultyPostQuery);
        QFETCH(QString, error);
        QFETCH(QString, summaryStart);
        QFETCH(QStringList, saved);

        TestBoardOptions options = boardOptions(2);
        // The rows without a faulty post are the ones that expect a refused search. For Gelbooru
        // the missing key brings that about, for Danbooru the tag limit set on the next line.
        options.requireGelbooruKey = faultyPostQuery.isEmpty();
        options.danbooruTagLimit = 2;
        if (!faultyPostQuery.isEmpty())
            options.posts = plainAndFaultyPost(faultyPostQuery);
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut(arguments, scratch.path()), cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QVERIFY2(run.summary().startsWith(summaryStart), qPrintable(run.summary()));
        // The folder is made for the first file: a refused search leaves none.
        QCOMPARE(QFileInfo::exists(scratch.filePath(u"out"_s)), !saved.isEmpty());
        // After a refused search the folder is missing, and its list of entries is expected to be
        // empty, the same as the empty column in those rows.
        QCOMPARE(folderEntries(scratch.filePath(u"out/t"_s)), saved);
    }

    void aSearchThatFindsNothingLeavesNoFolder()
    {
        TestBoardThread board(boardOptions(0));
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.summary().startsWith(u"0 of 0 files saved, 0 failed"_s), qPrintable(run.summary()));
        // Makes sure the search was really asked: a run that stopped early would also end with
        // code 0 and no folder.
        QVERIFY(!board->requests().isEmpty());
        QVERIFY(!QFileInfo::exists(scratch.filePath(u"out"_s)));
    }

    void aBatchFolderThatCannotBeMadeIsRefusedWithTheSystemsReason_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("reason");
        // The reason travels as an int, a type QVariant knows, and is turned back into std::errc
        // in the test. Using the file as a folder is what makes the system answer "not a
        // directory".
        QTest::newRow("a file in the way") << u"{dir}/blocker/inside"_s << int(std::errc::not_a_directory);
        // A name of 300 characters is past the 255 common file systems allow. The "new" folder
        // above it could be made, so the row also covers what happens to parents created on the
        // way.
        QTest::newRow("a base folder name longer than file systems allow, below new parents")
            << u"{dir}/new/"_s + QString(300, u'x') << int(std::errc::filename_too_long);
    }

    void aBatchFolderThatCannotBeMadeIsRefusedWithTheSystemsReason()
    {
        QFETCH(QString, out);
        QFETCH(int, reason);
        TestBoardThread board;
        QTemporaryDir scratch;
        QFile blocker(scratch.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s, u"--out"_s, out}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QCOMPARE(lines(run.err).size(), 1);
        QVERIFY2(run.err.startsWith(u"could not create the folder "_s), qPrintable(run.err));
        // The system's own wording depends on platform and locale, so it is asked for here and not
        // written into the test.
        const QString why = QString::fromLocal8Bit(std::make_error_code(std::errc(reason)).message());
        QVERIFY2(run.err.endsWith(u": "_s + why + u'\n'), qPrintable(run.err));
        // Just the blocker the test made is left. In the second row this means that the "new"
        // parent is gone again after the failure.
        QCOMPARE(folderEntries(scratch.path()), QStringList{u"blocker"_s});
        QCOMPARE(board->requests().size(), 0);
    }

    void aRelativeOrEmptyOutIsTakenFromTheWorkingFolder_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("folder"); // under the working folder
        QTest::newRow("a relative --out") << u"rel/base"_s << u"rel/base/t/"_s;
        QTest::newRow("an empty --out") << QString() << u"t/"_s;
    }

    void aRelativeOrEmptyOutIsTakenFromTheWorkingFolder()
    {
        QFETCH(QString, out);
        QFETCH(QString, folder);
        TestBoardThread board(boardOptions(2));
        QTemporaryDir scratch;
        // withOut would not add anything here, because --out is given, so the arguments go in
        // directly, and the scratch folder is passed as the working directory that the relative
        // path starts from.
        const CliRun run = runCli({u"--tags"_s, u"t"_s, u"--out"_s, out}, cliEnvironment(board.baseUrl(), scratch.path()),
                                  60000, scratch.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The temporary folder may be reached through a symbolic link, as on macOS, while a
        // program sees the real path of its working directory. Without the canonical form the two
        // texts would differ there.
        const QString absolute = QDir(scratch.path()).canonicalPath() + u'/' + folder;
        QCOMPARE(lines(run.out).constFirst(), u"Downloading into "_s + absolute);
        QVERIFY2(run.summary().endsWith(u" into "_s + absolute), qPrintable(run.summary()));
        QCOMPARE(folderEntries(absolute), (QStringList{u" 0 1000.png"_s, u" 1 1001.png"_s}));
    }

    void postsAreSavedUnderMediaExtensionsAndTheirIds()
    {
        TestBoardOptions options;
        // Five ways a post can give its file: an extension that is no media type, one named in the
        // query, a second unsuitable one, an address put together from directory and image, and no
        // address at all. The last one fails, which is why the run ends with code 1.
        options.posts = std::vector<nlohmann::json>{
            {{"id", 1000}, {"file_url", "{base}/files/1000.exe"}},
            {{"id", 1001}, {"file_url", "{base}/files/1001.php?type=image/jpeg"}},
            {{"id", 1002}, {"file_url", "{base}/files/1002.svg"}},
            {{"id", 1003}, {"directory", "files"}, {"image", "1003.png"}, {"hash", "x"}},
            {{"id", 1004}, {"tag_string", "hidden from this account"}},
        };
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s, u"--pages"_s, u"1"_s}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        const QString folder = scratch.filePath(u"out/t/"_s);
        QCOMPARE(folderEntries(folder),
                 (QStringList{u" 0 1000.bin"_s, u" 1 1001.jpg"_s, u" 2 1002.bin"_s, u" 3 1003.png"_s}));
        QCOMPARE(readFile(folder + u" 3 1003.png"_s), TestBoard::fileBody(1003, board->fileSize(1003)));
        // The address built for post 1003 is /images/files/1003.png, asked for once. A count of 0
        // would mean another address was tried, and 2 that it was fetched again.
        QCOMPARE(board->pathRequestCount(u"/images/files/1003.png"_s), 1);
        QCOMPARE(lines(run.err), (QStringList{u"Failed posts: 1"_s, u"  page 1, post 4 (id 1004): no file address"_s}));
    }

    void anInvalidPageCountOrLimitPrintsTheMessageBoxText_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        // 3000000000 has digits only but is above 2147483647, the largest value allowed. "-1" and
        // "+5" fail on the sign, although the second would be a usable number, and the empty text
        // has no digits at all.
        for (const QString &pages : {u"0"_s, u"abc"_s, QString(), u"3000000000"_s, u"-1"_s, u"+5"_s}) {
            QTest::addRow("pages \"%s\"", qPrintable(pages))
                << QStringList{u"--pages"_s, pages} << u"Attempted invalid pagecount: "_s + pages;
        }
        // Num is checked for boards that take a page size, so these rows name Danbooru. "20a"
        // shows that a number followed by something else is not read up to the letter.
        for (const QString &limit : {u"0"_s, u"20a"_s}) {
            QTest::addRow("Danbooru limit \"%s\"", qPrintable(limit))
                << QStringList{u"--board"_s, u"danbooru"_s, u"--limit"_s, limit}
                << u"Attempted invalid pagelim: "_s + limit;
        }
    }

    void anInvalidPageCountOrLimitPrintsTheMessageBoxText()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QString error;
        checkRefused(arguments << u"--tags"_s << u"t"_s, {}, &error);
        // A check that fails inside checkRefused leaves that function alone, so the test has to
        // stop itself before it compares an error text that may be empty.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(error, message + u'\n');
    }

    void otherInvalidInputIsRefusedBeforeAnythingIsMade_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("named"); // what the one error line must name

        const QStringList none;
        QTest::newRow("an unknown board") << QStringList{u"--board"_s, u"moebooru"_s} << none << u"moebooru"_s;
        QTest::newRow("no jobs") << QStringList{u"--jobs"_s, u"0"_s} << none << u"--jobs"_s;
        // The rows with 33 jobs and 11 retries lie above what is accepted, and those with 0 lie
        // below; both are refused rather than moved to the nearest allowed value.
        QTest::newRow("too many jobs") << QStringList{u"--jobs"_s, u"33"_s} << none << u"--jobs"_s;
        QTest::newRow("jobs in words") << QStringList{u"--jobs"_s, u"two"_s} << none << u"--jobs"_s;
        QTest::newRow("a zero timeout") << QStringList{u"--timeout"_s, u"0"_s} << none << u"--timeout"_s;
        QTest::newRow("too many retries") << QStringList{u"--retries"_s, u"11"_s} << none << u"--retries"_s;
        QTest::newRow("an unknown option") << QStringList{u"--bogus"_s} << none << u"bogus"_s;
        QTest::newRow("a stray argument") << QStringList{u"stray"_s} << none << u"stray"_s;
        QTest::newRow("fetching everything again cannot stop at the first known page")
            << QStringList{u"--no-skip"_s, u"--new-only"_s} << none << u"--no-skip"_s;
        QTest::newRow("updates cannot fetch everything again")
            << QStringList{u"--update-all"_s, u"--no-skip"_s} << none << u"--no-skip"_s;
        // The test adds --tags to each row, so --update-all arrives here together with a search of
        // its own, which is what the message is about.
        QTest::newRow("updates run the saved searches, not one of their own")
            << QStringList{u"--update-all"_s} << none << u"--update-all runs the saved searches"_s;
        // The one row whose fault is in the environment. The message has to name the variable,
        // since nothing on the command line would lead the user to it.
        QTest::newRow("a board address that is not http")
            << QStringList() << QStringList{u"KESTRELPIX_GELBOORU_HOST=ftp://127.0.0.1:1"_s}
            << u"KESTRELPIX_GELBOORU_HOST"_s;
    }

    void otherInvalidInputIsRefusedBeforeAnythingIsMade()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, named);
        QString error;
        checkRefused(arguments << u"--tags"_s << u"t"_s, environment, &error);
        if (QTest::currentTestFailed())
            return;
        // One line exactly: the usage text or a second message after the first would fail here.
        QCOMPARE(lines(error).size(), 1);
        QVERIFY2(error.contains(named), qPrintable(error));
    }

    void helpAndVersionAnswerAndExitZero_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help lists the options") << u"--help"_s << u"--jobs <n>"_s;
        QTest::newRow("-h lists the options") << u"-h"_s << u"--quiet"_s;
        QTest::newRow("--help-all lists the options") << u"--help-all"_s << u"--tags <text>"_s;
        QTest::newRow("--help lists the options for keeping searches up to date")
            << u"--help"_s << u"--update-all"_s;
        // The line break is part of the expected text, so the version has to end right after 1.0.
        QTest::newRow("--version names the program") << u"--version"_s << u"kestrelpix-cli 1.0\n"_s;
    }

    void helpAndVersionAnswerAndExitZero()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        TestBoardThread board;
        QTemporaryDir scratch;
        // Even with a page count that would be refused.
        const CliRun run = runCli(withOut({option, u"--pages"_s, u"0"_s}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // The help text is longer than what a row looks for, so the text need only be somewhere in
        // it. It is expected on stdout, while stderr stays empty.
        QVERIFY2(run.out.contains(expected), qPrintable(run.out));
        QCOMPARE(run.err, QString());
        QCOMPARE(folderEntries(scratch.path()), QStringList());
        QCOMPARE(board->requests().size(), 0);
    }

    void savedSearchesAreListedUpdatedOneByOneAndForgotten()
    {
        TestBoardThread board(boardOptions(3));
        QTemporaryDir scratch;
        const QString config = scratch.filePath(u"config/kestrelpix.ini"_s);
        // One environment for all runs below, so they share the settings file with the saved
        // searches and also the library.
        const QProcessEnvironment env = configEnvironment(board.baseUrl(), scratch.path(), config);
        // --save-search saves and also downloads, so after the loop both folders hold the three
        // posts and each search has a record of "3 new".
        for (const QStringList &arguments :
             {QStringList{u"--save-search"_s, u"--tags"_s, u"a"_s, u"--pages"_s, u"1"_s},
              QStringList{u"--save-search"_s, u"--board"_s, u"danbooru"_s, u"--tags"_s, u"c"_s, u"--limit"_s, u"5"_s,
                          u"--pages"_s, u"1"_s}}) {
            const CliRun run = runCli(withOut(arguments, scratch.path()), env);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        }
        // The list prints folders with the separators of the platform, so the expected text is
        // converted in the same way.
        const QString folderA = QDir::toNativeSeparators(scratch.filePath(u"out/a/"_s));
        const QString folderC = QDir::toNativeSeparators(scratch.filePath(u"out/c/"_s));

        // Numbered, with what the last run of each found.
        CliRun run = runCli({u"--list-searches"_s}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QStringList out = lines(run.out);
        QCOMPARE(out.size(), 2);
        QVERIFY2(out.at(0).startsWith(u"1. Gelbooru \u201Ca\u201D into "_s + folderA + u" (1 page, skips files there)"_s)
                     && out.at(0).endsWith(u", 3 new, 0 failed"_s),
                 qPrintable(run.out));
        QVERIFY2(out.at(1).startsWith(u"2. Danbooru \u201Cc\u201D into "_s + folderC), qPrintable(run.out));

        // --update 2 runs that one search alone, and keeps what it found.
        TestBoardOptions grown = board->options();
        // Two posts are added and the list is turned newest first, so the new ones come at the top
        // of the page. The statistics are cleared below, leaving just the requests of the update
        // to look at.
        grown.postCount = 5;
        grown.newestFirst = true;
        board->setOptions(grown);
        board->resetStats();
        run = runCli({u"--update"_s, u"2"_s}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(u"[1/1] danbooru \"c\": "_s), qPrintable(run.out));
        const QList<RecordedRequest> seen = board->requests();
        // /index.php is where Gelbooru's listing is asked for, so its absence shows that search 1
        // was left alone.
        QVERIFY(std::none_of(seen.cbegin(), seen.cend(), [](const RecordedRequest &r) { return r.path == u"/index.php"; }));
        // The three files from the first run plus the two new posts; a page of five holds them
        // all.
        QCOMPARE(folderEntries(folderC).size(), 5);
        run = runCli({u"--list-searches"_s}, env);
        QVERIFY2(lines(run.out).at(1).endsWith(u", 2 new, 0 failed"_s), qPrintable(run.out));
        // The record of the search that did not run is unchanged. Saving the updated record must
        // not rewrite those of the others.
        QVERIFY2(lines(run.out).at(0).endsWith(u", 3 new, 0 failed"_s), qPrintable(run.out));

        // Forgetting a search leaves its files.
        run = runCli({u"--forget-search"_s, u"1"_s}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.out.trimmed(),
                 u"Forgot Gelbooru \u201Ca\u201D; its files in %1 are left as they are."_s.arg(folderA));
        QCOMPARE(folderEntries(folderA).size(), 3);
        out = lines(runCli({u"--list-searches"_s}, env).out);
        QCOMPARE(out.size(), 1);
        // The Danbooru search was number 2 and is now 1: the numbers are places in the list, so a
        // number noted before a search is forgotten may mean another one afterwards.
        QVERIFY(out.at(0).startsWith(u"1. Danbooru"_s));

        // One search is left, so 5 is out of range for both commands, and the message tells how
        // many there are.
        for (const QStringList &wrong : {QStringList{u"--forget-search"_s, u"5"_s}, QStringList{u"--update"_s, u"5"_s}}) {
            run = runCli(wrong, env);
            QCOMPARE(run.exitCode, 2);
            QVERIFY2(run.err.startsWith(u"There is no saved search 5: 1 saved"_s), qPrintable(run.err));
        }
    }

    void savedSearchesAreUpdatedOneAfterAnother()
    {
        TestBoardThread board(boardOptions(5));
        QTemporaryDir scratch;
        const QString config = scratch.filePath(u"config/kestrelpix.ini"_s);
        const QProcessEnvironment env = configEnvironment(board.baseUrl(), scratch.path(), config);

        // Two different searches in three saves. The list is kept in an order, so the replaced
        // search is expected to stay in first place.
        const QList<QStringList> saves{
            {u"--save-search"_s, u"--tags"_s, u"a b"_s, u"--pages"_s, u"1"_s, u"--new-only"_s},
            {u"--save-search"_s, u"--board"_s, u"danbooru"_s, u"--tags"_s, u"c"_s, u"--limit"_s, u"2"_s,
             u"--pages"_s, u"2"_s, u"--verify"_s},
            // The same search again replaces the first.
            {u"--save-search"_s, u"--tags"_s, u"a b"_s, u"--pages"_s, u"3"_s, u"--quiet"_s}};
        for (const QStringList &arguments : saves) {
            const CliRun run = runCli(withOut(arguments, scratch.path()), env);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            // Compares two booleans: the line about saving comes first unless --quiet was given,
            // in which case the output must begin with something else.
            QCOMPARE(lines(run.out).constFirst().startsWith(u"Saved the search in "_s + config),
                     !arguments.contains(u"--quiet"_s));
        }
        SavedSearches saved(config);
        QCOMPARE(saved.load(), QString());
        QCOMPARE(saved.searches().size(), 2);
        const SavedSearch &first = saved.searches().at(0);
        const SavedSearch &second = saved.searches().at(1);
        QCOMPARE(first.tags, u"a b"_s);
        // Three pages is the value of the third save. Had it been added as a new search there
        // would be three entries, and had it been ignored this would still be 1.
        QCOMPARE(first.pages, 3);
        QCOMPARE(first.existing, kestrelpix::ExistingFiles::from(true, false, false));
        QCOMPARE(first.basePath, scratch.filePath(u"out"_s));
        QCOMPARE(second.board, QStringLiteral("danbooru"));
        QCOMPARE(second.limit, u"2"_s);
        QCOMPARE(second.existing, kestrelpix::ExistingFiles::from(true, false, true));

        const QString folderA = scratch.filePath(u"out/a b/"_s);
        const QString folderC = scratch.filePath(u"out/c/"_s);
        QCOMPARE(folderEntries(folderA).size(), 5);
        // Two pages of two posts reach four of the five on the board, so one old post is left for
        // the update to pick up.
        QCOMPARE(folderEntries(folderC).size(), 4);

        // Two posts are new, listed first as on the real boards: the first
        // update fetches them (and, for the two-page search, the one post it
        // had not reached), the second finds everything there.
        TestBoardOptions grown = board->options();
        // Seven posts, with ids 1006 and 1005 on top. The two-page search now lists 1006, 1005,
        // 1004 and 1003, of which it has the last one already.
        grown.postCount = 7;
        grown.newestFirst = true;
        board->setOptions(grown);
        QStringList filesA;
        QStringList filesC;
        for (int round = 1; round <= 2; ++round) {
            board->resetStats();
            const CliRun run = runCli({u"--update-all"_s, u"--quiet"_s, u"--jobs"_s, u"2"_s}, env);
            QCOMPARE(run.exitStatus, QProcess::NormalExit);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(run.err, QString());
            const QStringList out = lines(run.out);
            // One line per search and the total; under --quiet nothing is printed about folders
            // and pages.
            QCOMPARE(out.size(), 3);
            QVERIFY2(out.at(0).startsWith(u"[1/2] gelbooru \"a b\": "_s) && out.at(0).endsWith(folderA),
                     qPrintable(run.out));
            QVERIFY2(out.at(1).startsWith(u"[2/2] danbooru \"c\": "_s) && out.at(1).endsWith(folderC),
                     qPrintable(run.out));
            QVERIFY2(out.at(2).startsWith(u"Total: 2 of 2 searches ok, "_s), qPrintable(run.out));
            QCOMPARE(board->maxFilesInFlight() <= 2, true);

            // One search at a time: every request of the first comes before the second's listing.
            const QList<RecordedRequest> seen = board->requests();
            // /posts.json is the listing of the Danbooru side. From its first request onwards no
            // Gelbooru listing may follow.
            const auto firstDanbooru = std::find_if(seen.cbegin(), seen.cend(), [](const RecordedRequest &r) {
                return r.path == u"/posts.json";
            });
            QVERIFY(firstDanbooru != seen.cend());
            QVERIFY(std::none_of(firstDanbooru, seen.cend(),
                                 [](const RecordedRequest &r) { return r.path == u"/index.php"; }));
            QVERIFY(board->filesInFlight() == 0);
            const auto fileRequests = std::count_if(seen.cbegin(), seen.cend(), [](const RecordedRequest &r) {
                return r.path.startsWith(u"/files/"_s);
            });
            // With --new-only each search stops at the page that reaches the
            // posts there: Gelbooru's one page, and Danbooru's first page
            // once nothing on it is new.
            const auto listings = std::count_if(seen.cbegin(), seen.cend(), [](const RecordedRequest &r) {
                return !r.path.startsWith(u"/files/"_s);
            });
            if (round == 1) {
                // The test board serves both boards the same files: the
                // second search links the three the first one has.
                QCOMPARE(fileRequests, 2);
                // One listing for Gelbooru's single page and two for Danbooru, whose first page
                // was all new and so led on to the second.
                QCOMPARE(listings, 3);
                QVERIFY2(out.at(2).contains(u"2 of 11 files saved, 0 failed, 6 already there, 3 linked"_s),
                         qPrintable(run.out));
                filesA = folderEntries(folderA);
                filesC = folderEntries(folderC);
                QCOMPARE(filesA.size(), 7);
                QCOMPARE(filesC.size(), 7);
            } else {
                // Nothing is new now. Danbooru stops after its first page of two, so there are two
                // listings and 7 + 2 = 9 posts, all of them already there.
                QCOMPARE(fileRequests, 0);
                QCOMPARE(listings, 2);
                QVERIFY2(out.at(2).contains(u"0 of 9 files saved, 0 failed, 9 already there"_s), qPrintable(run.out));
                // The names are compared, not just their number: old files must not be renamed
                // because their place in the listing has changed.
                QCOMPARE(folderEntries(folderA), filesA);
                QCOMPARE(folderEntries(folderC), filesC);
            }
        }
    }

    void aSecondRunFetchesOnlyWithNoSkip_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("outLines"); // of the second run, each a line's start
        QTest::addColumn<int>("fileRequests");

        // The summary reads 0.0 MB, so files that were found in the folder do not count as
        // downloaded data.
        QTest::newRow("the files there are counted, not fetched")
            << QStringList() << QStringList{u"Downloading into "_s, u"Page 1: 0 saved, 0 failed, 3 already there"_s,
                                            u"0 of 3 files saved, 0 failed, 3 already there, 0.0 MB"_s}
            << 0;
        QTest::newRow("--no-skip fetches every file again")
            << QStringList{u"--no-skip"_s} << QStringList{u"Downloading into "_s, u"Page 1: 3 saved, 0 failed"_s,
                                                        u"3 of 3 files saved, 0 failed, 0 already there"_s}
            << 3;
    }

    void aSecondRunFetchesOnlyWithNoSkip()
    {
        QFETCH(QStringList, extra);
        QFETCH(QStringList, outLines);
        QFETCH(int, fileRequests);
        TestBoardThread board(boardOptions(3));
        QTemporaryDir scratch;
        // Both runs get the same arguments and the same environment, so the second one meets the
        // folder and the library of the first. The row's extra options are added to the second run
        // only.
        const QStringList arguments = withOut({u"--tags"_s, u"again"_s, u"--pages"_s, u"1"_s}, scratch.path());
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        QCOMPARE(runCli(arguments, env).exitCode, 0);
        // Without this the three downloads of the first run would be counted with those of the
        // second.
        board->resetStats();

        const CliRun run = runCli(arguments + extra, env);
        QCOMPARE(run.exitCode, 0);
        const QStringList out = lines(run.out);
        QCOMPARE(out.size(), outLines.size());
        for (qsizetype i = 0; i < outLines.size(); ++i)
            QVERIFY2(out.at(i).startsWith(outLines.at(i)), qPrintable(run.out));
        const QList<RecordedRequest> seen = board->requests();
        QCOMPARE(std::count_if(seen.cbegin(), seen.cend(),
                               [](const RecordedRequest &r) { return r.path.startsWith(u"/files/"_s); }),
                 fileRequests);
    }

    // A run records what it saved; the look-ups read it, and a file deleted
    // since counts apart.
    void theLibraryFindsAndCountsWhatARunSaved_data()
    {
        QTest::addColumn<QStringList>("lookup");
        QTest::addColumn<QStringList>("outLines"); // each a line's start; {folder} is the batch folder

        // All three posts match both words, but the file of 1001 is deleted before the look-up, so
        // two paths are left.
        QTest::newRow("--find lists the files with every word, one path a line")
            << QStringList{u"--find"_s, u"kestrel alice"_s} << QStringList{u"{folder} 0 1000.png"_s, u"{folder} 2 1002.png"_s};
        // "k*l" matches kestrel, "artist:bob" is true of all three posts, and "-heron" takes out
        // 1000. With 1001 deleted, 1002 remains.
        QTest::newRow("--find leaves out a -tag, takes * and a category as namespace")
            << QStringList{u"--find"_s, u"k*l artist:bob -heron"_s} << QStringList{u"{folder} 2 1002.png"_s};
        // One post has "owl" and another has "heron". No post has both, so this also shows that
        // the words are joined by "and".
        QTest::newRow("--find of a tag no file has prints nothing")
            << QStringList{u"--find"_s, u"owl heron"_s} << QStringList();
        // The lone 2 at the end is the first digit of the year: the lines are compared by their
        // start, and the rest of the time differs from run to run.
        QTest::newRow("--stats counts per board and per search, the deleted file apart")
            << QStringList{u"--stats"_s}
            << QStringList{u"Library "_s, u"Board Danbooru: 3 posts, 2 files, 1 deleted, 0.0 MB, last updated 2"_s,
                           u"Search \"Danbooru: kestrel\" (Danbooru): 3 posts, 2 files, 1 deleted, 0.0 MB, last updated 2"_s};
    }

    void theLibraryFindsAndCountsWhatARunSaved()
    {
        QFETCH(QStringList, lookup);
        QFETCH(QStringList, outLines);
        TestBoardThread board(taggedPosts());
        QTemporaryDir scratch;
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        QCOMPARE(runCli(withOut(taggedSearch, scratch.path()), env).exitCode, 0);
        const QString folder = scratch.filePath(u"out/kestrel/"_s);
        // Removed behind the program's back, so the library still knows the post and has to notice
        // by itself that its file is gone.
        QVERIFY(QFile::remove(folder + u" 1 1001.png"_s));

        const CliRun run = runCli(lookup, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        // QFETCH gives the test a copy of the row's list, so the placeholder can be replaced in it
        // without changing the row.
        for (QString &line : outLines)
            line.replace(u"{folder}"_s, folder);
        compareLineStarts(run.out, outLines);
    }

    // Updating a search that finds nothing new is an update all the same:
    // --stats tells the second run's time, and the first run's for its files.
    void theStatsTellWhenASearchWasLastUpdated()
    {
        TestBoardThread board(taggedPosts());
        QTemporaryDir scratch;
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        QCOMPARE(runCli(withOut(taggedSearch, scratch.path()), env).exitCode, 0);
        // The library keeps whole seconds: the second run begins in a later one.
        const qint64 firstEnded = QDateTime::currentSecsSinceEpoch();
        // Waits for the clock to reach the next whole second. If both runs fell into the same one,
        // their times would be equal in the library and the comparisons below could not tell them
        // apart.
        while (QDateTime::currentSecsSinceEpoch() == firstEnded)
            QThread::msleep(20);
        // Cut to whole seconds, like the times the library gives; with milliseconds in it, an
        // update in that same second would seem to lie before it.
        const QDateTime secondBegan = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        const CliRun second = runCli(withOut(taggedSearch, scratch.path()), env);
        QVERIFY2(second.summary().startsWith(u"0 of 3 files saved, 0 failed, 3 already there"_s), qPrintable(second.out));

        const CliRun stats = runCli({u"--stats"_s}, env);
        QCOMPARE(stats.exitCode, 0);
        // Captures the two times at the end of a line: when the search was last run and when it
        // last brought a file.
        const QRegularExpression times(u"last updated (\\S+), last saved (\\S+)$"_s);
        QStringList checked;
        for (const QString &line : lines(stats.out)) {
            const QRegularExpressionMatch match = times.match(line);
            if (!match.hasMatch())
                continue;
            // The second run found nothing new, yet it moves the update time. The time of the last
            // saved file stays with the first run, as the next line checks.
            QVERIFY2(QDateTime::fromString(match.captured(1), Qt::ISODate) >= secondBegan, qPrintable(stats.out));
            QVERIFY2(QDateTime::fromString(match.captured(2), Qt::ISODate) < secondBegan, qPrintable(stats.out));
            // Keeps what stands before the first colon. For the search line that is cut in the
            // middle of its name, giving the odd text with one open quote in the comparison below.
            checked.append(line.section(u':', 0, 0));
        }
        QCOMPARE(checked, (QStringList{u"Board Danbooru"_s, u"Search \"Danbooru"_s}));
    }

    void sidecarsAreWrittenBesideTheFiles_data()
    {
        QTest::addColumn<QStringList>("before");    // an earlier run of the search, if any
        QTest::addColumn<QStringList>("arguments"); // of the run that writes them
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("fileRequests");     // of that run

        // The tag list is made from the listing during the download, so all three files are
        // fetched in this run.
        QTest::newRow("txt: the tags one a line, categories as namespaces")
            << QStringList() << QStringList{u"--sidecars"_s, u"txt"_s} << true << false << 3;
        QTest::newRow("json: the post as the board listed it")
            << QStringList() << QStringList{u"--sidecars"_s, u"json"_s} << false << true << 3;
        // The files are there from the earlier run, and the tags and the post come out of the
        // library, so no file request is needed to add the sidecars.
        QTest::newRow("both, for a folder saved without them: from the library, no file fetched again")
            << taggedSearch << QStringList{u"--sidecars"_s, u"txt,json"_s} << true << true << 0;
        // The formats are named in the other order than in the row above, and the result is
        // expected to be the same.
        QTest::newRow("both without the library: from the listing")
            << QStringList() << QStringList{u"--sidecars"_s, u"json,txt"_s, u"--no-library"_s} << true << true << 3;
    }

    void sidecarsAreWrittenBesideTheFiles()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(bool, text);
        QFETCH(bool, json);
        QFETCH(int, fileRequests);
        TestBoardThread board(taggedPosts());
        QTemporaryDir scratch;
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        if (!before.isEmpty())
            QCOMPARE(runCli(withOut(before, scratch.path()), env).exitCode, 0);
        board->resetStats();

        const CliRun run = runCli(withOut(taggedSearch + arguments, scratch.path()), env);
        QCOMPARE(run.exitCode, 0);
        // The row's number of the same name hides the helper function here, so the helper is
        // called with "::" in front.
        QCOMPARE(::fileRequests(*board.board()), fileRequests);
        const QString file = scratch.filePath(u"out/kestrel/ 0 1000.png"_s);
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(QFileInfo::exists(file + u".txt"_s), text);
        QCOMPARE(QFileInfo::exists(file + u".json"_s), json);
        if (text) {
            // The lines are in alphabetical order. General tags stand alone, the others carry
            // their category, and rating and source are written in the same form.
            QCOMPARE(readFile(file + u".txt"_s),
                     QByteArray("artist:bob\ncharacter:alice\nheron\nkestrel\nrating:g\n"
                                "source:https://example.org/1000\n"));
        }
        if (json) {
            const auto listed = nlohmann::json::parse(readFile(file + u".json"_s).toStdString(), nullptr, false);
            // The defaults, 0 and an empty text, match nothing expected, so a field that is
            // missing fails the comparison.
            QCOMPARE(listed.value("id", 0), 1000);
            QCOMPARE(listed.value("tag_string_general", std::string()), std::string("kestrel heron"));
        }
        // The sidecars are no posts' files: a second run finds the three files there.
        const CliRun again = runCli(withOut(taggedSearch + arguments, scratch.path()), env);
        // If sidecars were taken for files of posts, the counts of this run would change or the
        // files would be fetched again.
        QVERIFY2(again.summary().startsWith(u"0 of 3 files saved, 0 failed, 3 already there"_s), qPrintable(again.out));
    }

    void aDeletedFileStaysDeletedUnlessAskedFor_data()
    {
        QTest::addColumn<QStringList>("extra"); // of the run after the deletion
        QTest::addColumn<QString>("pageLine");
        QTest::addColumn<QString>("summary"); // its start
        QTest::addColumn<bool>("fetched");

        // The library remembers that the post was once saved, so a missing file is read as the
        // user's wish to be rid of it and not as a gap to fill.
        QTest::newRow("it is not fetched again, and counted apart")
            << QStringList() << u"Page 1: 0 saved, 0 failed, 2 already there, 1 deleted here, not fetched again"_s
            << u"0 of 3 files saved, 0 failed, 2 already there, 1 deleted here, not fetched again, 0.0 MB"_s << false;
        QTest::newRow("--refetch-deleted fetches it")
            << QStringList{u"--refetch-deleted"_s} << u"Page 1: 1 saved, 0 failed, 2 already there"_s
            << u"1 of 3 files saved, 0 failed, 2 already there"_s << true;
        // Without the library nothing tells a deleted file from one that was not saved before, so
        // the folder decides and the file comes back.
        QTest::newRow("--no-library goes by the folder alone and fetches it")
            << QStringList{u"--no-library"_s} << u"Page 1: 1 saved, 0 failed, 2 already there"_s
            << u"1 of 3 files saved, 0 failed, 2 already there"_s << true;
    }

    void aDeletedFileStaysDeletedUnlessAskedFor()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, pageLine);
        QFETCH(QString, summary);
        QFETCH(bool, fetched);
        TestBoardThread board(taggedPosts());
        QTemporaryDir scratch;
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        QCOMPARE(runCli(withOut(taggedSearch, scratch.path()), env).exitCode, 0);
        const QString deleted = scratch.filePath(u"out/kestrel/ 1 1001.png"_s);
        QVERIFY(QFile::remove(deleted));
        board->resetStats();

        const CliRun run = runCli(withOut(taggedSearch + extra, scratch.path()), env);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(lines(run.out).contains(pageLine), qPrintable(run.out));
        // In the first row the text runs up to 0.0 MB, so it also covers that nothing was
        // downloaded.
        QVERIFY2(run.summary().startsWith(summary), qPrintable(run.out));
        // One request or none, so fetching the deleted file must not bring along the two that are
        // still there.
        QCOMPARE(::fileRequests(*board.board()), fetched ? 1 : 0);
        QCOMPARE(QFileInfo::exists(deleted), fetched);
    }

    void withoutTheLibraryNoLibraryFileIsMade_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("statsRefused"); // why --stats is refused then

        QTest::newRow("--no-library") << QStringList{u"--no-library"_s} << QByteArray()
                                      << u"--stats reads the library, which --no-library turns off"_s;
        // The same switch from the settings file. Its message names the file and the group,
        // because the user typed no option that could be blamed.
        QTest::newRow("enabled=false in the settings file's [library] group")
            << QStringList() << QByteArray("[library]\nenabled = false\n")
            << u"--stats reads the library, which enabled=false in the settings file's [library] group turns off"_s;
    }

    void withoutTheLibraryNoLibraryFileIsMade()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, config);
        QFETCH(QString, statsRefused);
        TestBoardThread board(taggedPosts());
        QTemporaryDir scratch;
        const QString file = scratch.filePath(u"kestrelpix.ini"_s);
        QVERIFY(writeText(file, config));
        const QProcessEnvironment env = configEnvironment(board.baseUrl(), scratch.path(), file);
        // Taken from the environment, since cliEnvironment picks a new library path at each call
        // and the test cannot know the number.
        const QString library = env.value(u"KESTRELPIX_LIBRARY"_s);

        const CliRun run = runCli(withOut(taggedSearch + arguments, scratch.path()), env);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.summary().startsWith(u"3 of 3 files saved, 0 failed"_s), qPrintable(run.out));
        const CliRun stats = runCli(QStringList{u"--stats"_s} + arguments, env);
        QCOMPARE(stats.exitCode, 2);
        QVERIFY2(stats.err.contains(statsRefused), qPrintable(stats.err));
        // SQLite may put -wal, -shm and -journal files beside a database, so all four names are
        // checked: a library opened and then removed could leave one of them behind.
        for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s})
            QVERIFY2(!QFileInfo::exists(library + suffix), qPrintable(library + suffix));
    }

    void aBlacklistLeavesPostsOutAndCountsThem_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("blacklistFile"); // written beside the settings file, for --blacklist
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("output"); // a line the run prints

        // The rule for all boards leaves out 1000 and the one for Danbooru leaves out 1001. The
        // settings also hold "kestrel" for Gelbooru, which matches all three posts, so using the
        // wrong board's list would leave nothing.
        QTest::newRow("the kept blacklists of every board and of the board")
            << QStringList{u"--list-filtered"_s} << QString() << 0 << QStringList{u" 2 1002.png"_s}
            << u"Filtered: page 1, post 1 (id 1001): blacklisted: “rating:e”"_s;
        QTest::newRow("the page line and the summary count them")
            << QStringList() << QString() << 0 << QStringList{u" 2 1002.png"_s} << u"Page 1: 1 saved, 0 failed, 2 filtered"_s;
        // The file holds "heron" alone. Post 1001 is saved although it is rated e, which shows
        // that the kept lists are replaced and not added to.
        QTest::newRow("a blacklist file instead of the kept ones")
            << QStringList{u"--blacklist"_s, u"{dir}/mine.txt"_s} << u"heron"_s << 0
            << QStringList{u" 1 1001.png"_s, u" 2 1002.png"_s}
            << u"2 of 3 files saved, 0 failed, 0 already there, 1 filtered"_s;
        QTest::newRow("no blacklist") << QStringList{u"--no-blacklist"_s} << QString() << 0
                                      << QStringList{u" 0 1000.png"_s, u" 1 1001.png"_s, u" 2 1002.png"_s}
                                      << u"3 of 3 files saved, 0 failed, 0 already there"_s;
        // The first line is a good rule, so the message has to count lines to name the second.
        // Nothing is saved: one broken rule stops the run before the sound ones are used.
        QTest::newRow("a broken rule refuses the run")
            << QStringList{u"--blacklist"_s, u"{dir}/mine.txt"_s} << u"heron\nuser:bob"_s << 2 << QStringList()
            << u"line 2: “user:bob”: the metatag “user:” can only be searched on the board"_s;
        // The search's rule takes the one post that the kept blacklists let through, so nothing is
        // saved. The run still ends with code 0, as filtered posts are not failures.
        QTest::newRow("the search's own rule beside the blacklists")
            << QStringList{u"--filter"_s, u"id:1002"_s, u"--list-filtered"_s} << QString() << 0 << QStringList()
            << u"Filtered: page 1, post 2 (id 1002): left out by the search's rule “id:1002”"_s;
        QTest::newRow("a broken rule of the search's own refuses the run")
            << QStringList{u"--filter"_s, u"kestrel"_s, u"--filter"_s, u"score:<x"_s} << QString() << 2
            << QStringList() << u"--filter, line 2: “score:<x”"_s;
    }

    // A search's own rules are kept with it, and its update applies them
    // beside the blacklists, as its first run did.
    void aSavedSearchKeepsItsOwnRules()
    {
        const TestBoardOptions options = threePostsToFilter();
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString config = scratch.filePath(u"kestrelpix.ini"_s);
        QVERIFY(writeText(config, "[blacklist]\ndanbooru=rating:e\n"));
        const QProcessEnvironment env = configEnvironment(board.baseUrl(), scratch.path(), config);
        CliRun run = runCli(withOut({u"--save-search"_s, u"--board"_s, u"danbooru"_s, u"--tags"_s, u"kestrel"_s,
                                     u"--filter"_s, u"heron"_s},
                                    scratch.path()),
                            env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        SavedSearches saved(config);
        QCOMPARE(saved.load(), QString());
        // The rule is kept as a line of text with its line break, so further rules would follow on
        // lines of their own.
        QCOMPARE(saved.searches().value(0).rules, u"heron\n"_s);
        const QString folder = scratch.filePath(u"out/kestrel"_s);
        // 1000 goes by the search's own rule and 1001 by the kept blacklist. From here on the
        // folder shows which posts got past both.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u" 2 1002.png"_s});

        // Two new posts, listed first; one matches the search's rule.
        std::vector<nlohmann::json> grown = *options.posts;
        // Put at the front, as a board lists new posts first. 1004 has "heron" and must be left
        // out, and 1003 is the one new file to expect.
        grown.insert(grown.begin(), {{{"id", 1004}, {"file_url", "{base}/files/1004.png"},
                                      {"tag_string", "kestrel heron"}, {"rating", "g"}},
                                     {{"id", 1003}, {"file_url", "{base}/files/1003.png"},
                                      {"tag_string", "kestrel"}, {"rating", "g"}}});
        board->setPosts(grown);
        run = runCli({u"--update-all"_s, u"--list-filtered"_s}, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(u"(id 1004): left out by the search's rule “heron”"_s), qPrintable(run.out));
        QVERIFY2(run.out.contains(u"(id 1001): blacklisted: “rating:e”"_s), qPrintable(run.out));
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.sort();
        // 1003 is second on the page and gets index 1. Post 1002 is now fifth but keeps the name
        // from the first run, so the update found it by its id and not by its whole name.
        QCOMPARE(files, (QStringList{u" 1 1003.png"_s, u" 2 1002.png"_s}));

        // An update runs the searches as they were saved.
        run = runCli({u"--update-all"_s, u"--filter"_s, u"kestrel"_s}, env);
        // A rule on the command line would change what the saved searches mean, so the update
        // refuses the option and does not ignore it.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"--filter"_s), qPrintable(run.err));
    }

    // A well-known board runs by its name: added with its name alone it
    // takes every default but the address, and never gets a page size
    // above its family's most.
    void aKnownBoardRunsByItsName_data()
    {
        QTest::addColumn<QByteArray>("config"); // {url}: the test board's
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");

        // The name is typed in capitals and 500 posts are asked for. The loop at the end of the
        // test checks that the board was asked for 320.
        QTest::newRow("e621 added by name alone, asked for more than it takes")
            << QByteArray("[board.e621]\nname = e621\nhost = {url}\n")
            << QStringList{u"--board"_s, u"E621"_s, u"--tags"_s, u"fox"_s, u"--limit"_s, u"500"_s} << 0
            << u"4 of 4 files saved"_s;
        QTest::newRow("an unknown name lists the known boards too")
            << QByteArray() << QStringList{u"--board"_s, u"e6"_s, u"--tags"_s, u"fox"_s} << 2
            << u"Unknown board: e6 (use gelbooru, danbooru, e621, e926, yande.re"_s;
        // The value begins with a digit but holds more than a number, so reading just the 5 would
        // hide the mistake. The message names the setting by its group and key.
        QTest::newRow("a Philomena filter that is not a number is refused")
            << QByteArray("[board.derpibooru]\nname = derpibooru\nhost = {url}\nfilter_id = 5&key=x\n")
            << QStringList{u"--board"_s, u"derpibooru"_s, u"--tags"_s, u"fox"_s} << 2
            << u"board.derpibooru/filter_id"_s;
    }

    void aKnownBoardRunsByItsName()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        TestBoardOptions options = boardOptions(4);
        // Lets the test board answer /posts.json in the form that e621 uses, which the first row
        // needs for its posts to be read.
        options.postsJsonAsE621 = true;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString file = scratch.filePath(u"kestrelpix.ini"_s);
        // The address of the board is known once it runs, so the row carries a placeholder that is
        // filled in here.
        QVERIFY(writeText(file, config.replace("{url}", board.baseUrl().toUtf8())));

        const CliRun run = runCli(withOut(arguments, scratch.path()), configEnvironment(board.baseUrl(), scratch.path(), file));
        QCOMPARE(run.exitCode, exitCode);
        // The rows expect their text on stdout when the run succeeds and on stderr when it is
        // refused, so both are searched.
        QVERIFY2((run.out + run.err).contains(output), qPrintable(run.out + run.err));
        // The refused rows make no requests to /posts.json, so this check has its effect in the
        // e621 row.
        for (const RecordedRequest &request : board->requests()) {
            if (request.path == u"/posts.json")
                QCOMPARE(request.queryValue(u"limit"_s), u"320"_s);
        }
    }

    void aBlacklistLeavesPostsOutAndCountsThem()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, blacklistFile);
        QFETCH(int, exitCode);
        QFETCH(QStringList, saved);
        QFETCH(QString, output);
        const TestBoardOptions options = threePostsToFilter();
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString config = scratch.filePath(u"kestrelpix.ini"_s);
        QVERIFY(writeText(config, "[blacklist]\nall=heron\ndanbooru=rating:e\ngelbooru=kestrel\n"));
        // Written in each row, and empty where no blacklist file is named. The rows that use it
        // reach it through "{dir}/mine.txt".
        QVERIFY(writeText(scratch.filePath(u"mine.txt"_s), blacklistFile.toUtf8()));

        const CliRun run = runCli(withOut(QStringList{u"--board"_s, u"danbooru"_s, u"--tags"_s, u"kestrel"_s} + arguments,
                                          scratch.path()),
                                  configEnvironment(board.baseUrl(), scratch.path(), config));
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(output), qPrintable(run.out + run.err));
        // A refused run leaves no folder. Listing a missing folder gives an empty list, which is
        // what those rows expect.
        QStringList files = QDir(scratch.filePath(u"out/kestrel"_s)).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, saved);
    }

    void aSearchPastTheTagLimitGetsExactlyThePostsMatchingAllItsTags()
    {
        TestBoardOptions options;
        // The board has to apply the search itself here; if it listed all posts whatever was
        // asked, the test could not tell which part of the filtering was done by whom.
        options.searchPosts = true;
        options.danbooruTagLimit = 2;
        // The board answers the two words it is sent with 1000, 1001 and 1003, leaving out 1002
        // for its rating. "-comic" then takes out 1000 on this side.
        options.posts = std::vector<nlohmann::json>{
            {{"id", 1000}, {"file_url", "{base}/files/1000.png"}, {"tag_string", "kestrel comic"}, {"rating", "g"}},
            {{"id", 1001}, {"file_url", "{base}/files/1001.png"}, {"tag_string", "kestrel"}, {"rating", "g"}},
            {{"id", 1002}, {"file_url", "{base}/files/1002.png"}, {"tag_string", "kestrel"}, {"rating", "e"}},
            {{"id", 1003}, {"file_url", "{base}/files/1003.png"}, {"tag_string", "kestrel english"}, {"rating", "g"}}};
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut({u"--board"_s, u"danbooru"_s, u"--tags"_s, u"kestrel rating:general -comic"_s,
                                           u"--pages"_s, u"1"_s},
                                          scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(u"Danbooru takes 2 tags: searching for `kestrel rating:general`, filtering "
                                  "`-comic` here"_s),
                 qPrintable(run.out));
        // The folder is named after the whole search as it was typed, with the colon turned into a
        // space, and not after the two words that were sent.
        QStringList files = QDir(scratch.filePath(u"out/kestrel rating general -comic"_s)).entryList(QDir::Files);
        files.sort();
        // The indexes 1 and 2 are places on the page as the board listed it: the post that was
        // left out keeps its number, so the names do not move when a filter changes.
        QCOMPARE(files, (QStringList{u" 1 1001.png"_s, u" 2 1003.png"_s}));
    }

    void updateAllReportsEverySearchAndATotal_data()
    {
        QTest::addColumn<QByteArray>("searches"); // the [searches] group; "{out}" is the base folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("outLines"); // each a line's start
        QTest::addColumn<QString>("error");        // in stderr; empty: nothing there

        // QSettings writes an array as "1\key" lines with a size, which is the form in which the
        // saved searches are stored.
        const QByteArray gelbooru = "1\\board=gelbooru\n1\\tags=t\n1\\folder={out}\n1\\pages=1\n";
        const QByteArray danbooru =
            "2\\board=danbooru\n2\\tags=u\n2\\folder={out}\n2\\pages=1\n2\\limit=5\n";
        // The board demands a key for Gelbooru and the test has none, so the first search fails.
        // The second one must still run, and the exit code tells that not all went well.
        QTest::newRow("a search that fails does not keep the next from running")
            << QByteArray("size=2\n" + gelbooru + danbooru) << 1
            << QStringList{u"[1/2] gelbooru \"t\": 0 of 0 files saved"_s, u"[2/2] danbooru \"u\": 2 of 2 files saved"_s,
                           u"Total: 1 of 2 searches ok, 2 of 2 files saved, 0 failed"_s}
            << u"Missing authentication"_s;
        // The entry that cannot be used is not part of the numbering, hence [1/1] and "1 of 1
        // searches ok". The exit code is still 1, so a script notices the skipped entry.
        QTest::newRow("an unusable saved search is named and the others run")
            << QByteArray("size=2\n1\\board=nosuch\n" + danbooru) << 1
            << QStringList{u"[1/1] danbooru \"u\": 2 of 2 files saved"_s, u"Total: 1 of 1 searches ok"_s}
            << u"saved search 1: the board must be gelbooru, danbooru, e621, e926"_s;
        // The base folder of the first search is a plain file that the test puts there. This
        // search is numbered, unlike the unusable entry above, so the next one is [2/2].
        QTest::newRow("a search whose folder cannot be made is told and the next still runs")
            << QByteArray("size=2\n1\\board=gelbooru\n1\\tags=t\n1\\folder={out}/blocker\n1\\pages=1\n" + danbooru)
            << 1
            << QStringList{u"[2/2] danbooru \"u\": 2 of 2 files saved"_s, u"Total: 1 of 2 searches ok"_s}
            << u"[1/2] gelbooru \"t\": The batch could not run: could not create the folder "_s;
        // Having nothing to update is no failure: the exit code is 0, and the total is printed all
        // the same.
        QTest::newRow("no saved searches")
            << QByteArray() << 0 << QStringList{u"No saved searches in "_s, u"Total: 0 of 0 searches ok"_s}
            << QString();
    }

    void updateAllReportsEverySearchAndATotal()
    {
        QFETCH(QByteArray, searches);
        QFETCH(int, exitCode);
        QFETCH(QStringList, outLines);
        QFETCH(QString, error);
        TestBoardOptions options = boardOptions(2);
        options.requireGelbooruKey = true;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString config = scratch.filePath(u"kestrelpix.ini"_s);
        // The placeholder becomes the scratch folder with forward slashes, as QTemporaryDir gives
        // it; a backslash would have a meaning of its own in an INI file.
        QVERIFY(writeText(config, "[searches]\n" + searches.replace("{out}", scratch.filePath(u"out"_s).toUtf8())));
        // A file where a saved search wants its base folder.
        QVERIFY(QDir().mkpath(scratch.filePath(u"out"_s)));
        QVERIFY(writeText(scratch.filePath(u"out/blocker"_s), "not a folder"));

        const CliRun run = runCli({u"--update-all"_s}, configEnvironment(board.baseUrl(), scratch.path(), config));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        // Without --quiet each search also tells its folder and pages.
        QStringList summaries = lines(run.out);
        // With these two kinds of lines gone, what remains is one summary per search and the
        // total, which can be compared with the row line by line.
        summaries.removeIf([](const QString &line) {
            return line.startsWith(u"Downloading into "_s) || line.startsWith(u"Page "_s);
        });
        QCOMPARE(summaries.size(), outLines.size());
        for (qsizetype i = 0; i < outLines.size(); ++i)
            QVERIFY2(summaries.at(i).startsWith(outLines.at(i)), qPrintable(run.out));
        // An empty column demands a silent stderr. It cannot be left to contains(), which is true
        // of any text when asked for an empty one.
        QVERIFY2(error.isEmpty() ? run.err.isEmpty() : run.err.contains(error), qPrintable(run.err));
    }

    void aSearchThatCannotBeSavedIsNotRun_data()
    {
        QTest::addColumn<QByteArray>("config"); // the settings file; null: the path is a folder
        QTest::addColumn<QString>("error");

        QTest::newRow("the settings path is a folder") << QByteArray() << u"The search was not saved: "_s;
        // The stored entry names a board the program cannot use. Saving writes the list anew, and
        // an entry that was not understood would be missing from it, so the save is refused.
        QTest::newRow("saved searches that could not be read would be lost")
            << QByteArray("[searches]\nsize=1\n1\\board=moebooru\n") << u"saved search 1"_s;
    }

    void aSearchThatCannotBeSavedIsNotRun()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, error);
        TestBoardThread board(boardOptions(2));
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"kestrelpix.ini"_s);
        // A null QByteArray stands for a folder in place of the file, which can be neither read
        // nor written as settings. An empty but non-null text would mean an empty file instead.
        QVERIFY(config.isNull() ? QDir().mkdir(path) : writeText(path, config));

        const CliRun run = runCli(withOut({u"--save-search"_s, u"--tags"_s, u"t"_s}, scratch.path()),
                                  configEnvironment(board.baseUrl(), scratch.path(), path));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QCOMPARE(board->requests().size(), 0);
        // Byte for byte the same, so the refused save has not tidied or reordered the user's file
        // either.
        if (!config.isNull())
            QCOMPARE(readFile(path), config);
    }

    void quietPrintsOnlyTheSummaryAndFailures_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("faultyPostQuery");
        QTest::addColumn<QStringList>("outLines"); // each a line's start
        QTest::addColumn<QStringList>("errLines");

        QTest::newRow("quiet, every post saved")
            << true << QString() << QStringList{u"2 of 2 files saved"_s} << QStringList();
        // The heading with the count is printed even under --quiet, while the lines that name the
        // posts are left out.
        QTest::newRow("quiet, a post failed: only how many")
            << true << u"status=404"_s << QStringList{u"1 of 2 files saved"_s} << QStringList{u"Failed posts: 1"_s};
        QTest::newRow("not quiet, a post failed: which and why")
            << false << u"status=404"_s
            << QStringList{u"Downloading into "_s, u"Page 1: 1 saved, 1 failed"_s, u"1 of 2 files saved"_s}
            << QStringList{u"Failed posts: 1"_s, u"  page 1, post 1 (id 1001): "_s};
        QTest::newRow("not quiet, the folder and each page are told")
            << false << QString()
            << QStringList{u"Downloading into "_s, u"Page 1: 2 saved, 0 failed"_s, u"2 of 2 files saved"_s}
            << QStringList();
    }

    void quietPrintsOnlyTheSummaryAndFailures()
    {
        QFETCH(bool, quiet);
        QFETCH(QString, faultyPostQuery);
        QFETCH(QStringList, outLines);
        QFETCH(QStringList, errLines);

        TestBoardOptions options = boardOptions(2);
        if (!faultyPostQuery.isEmpty())
            options.posts = plainAndFaultyPost(faultyPostQuery);
        TestBoardThread board(options);
        QTemporaryDir scratch;
        QStringList arguments{u"--tags"_s, u"t"_s, u"--pages"_s, u"1"_s};
        if (quiet)
            arguments << u"--quiet"_s;
        const CliRun run = runCli(withOut(arguments, scratch.path()), cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // --quiet changes what is printed and not the result: a failed post gives code 1 in both
        // cases.
        QCOMPARE(run.exitCode, faultyPostQuery.isEmpty() ? 0 : 1);

        // Handles both streams in the same way, and the number of lines has to match too, so
        // output that was not expected fails as surely as output that is missing.
        for (const auto &[text, expected] : {std::pair{run.out, outLines}, std::pair{run.err, errLines}}) {
            const QStringList got = lines(text);
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i)
                QVERIFY2(got.at(i).startsWith(expected.at(i)), qPrintable(text));
        }
    }

    void aLongFailureListShowsTheFirstTwentyAndCountsTheRest_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("not quiet") << false;
        QTest::newRow("quiet: only the count") << true;
    }

    void aLongFailureListShowsTheFirstTwentyAndCountsTheRest()
    {
        QFETCH(bool, quiet);
        // Thirty posts without a file address, as hidden posts come.
        std::vector<nlohmann::json> posts;
        // Posts with an id and nothing else. The index i on the page belongs to the id 5000 + i,
        // which the expected lines below rely on.
        for (int i = 0; i < 30; ++i)
            posts.push_back({{"id", 5000 + i}});
        TestBoardOptions options;
        options.posts = posts;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        QStringList arguments{u"--tags"_s, u"t"_s, u"--pages"_s, u"1"_s};
        if (quiet)
            arguments << u"--quiet"_s;
        const CliRun run = runCli(withOut(arguments, scratch.path()), cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitCode, 1);

        QStringList expected{u"Failed posts: 30"_s};
        if (!quiet) {
            for (int i = 0; i < 20; ++i)
                expected << u"  page 1, post %1 (id %2): no file address"_s.arg(i).arg(5000 + i);
            // Thirty failures less the twenty that are listed.
            expected << u"  and 10 more"_s;
        }
        // Whole lines are compared here, not just their beginnings, so the order and the wording
        // of the list are fixed as well.
        QCOMPARE(lines(run.err), expected);
        QVERIFY2(run.summary().startsWith(u"0 of 30 files saved, 30 failed"_s), qPrintable(run.summary()));
    }

    void aListingOfMillionsOfTinyPostsIsRefusedWithOneMessage()
    {
        TestBoardThread board;
        // One empty post here and 999,999 in the loop make a million, in about 3 MB of text: a
        // small reply that would grow to a very large list if each entry became a post.
        QByteArray body = "[{}";
        body.reserve(3'000'000);
        for (int i = 1; i < 1'000'000; ++i)
            body += ",{}";
        body += ']';
        board->setListingReply(200, body, "application/json");
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(lines(run.err).size(), 1);
        // Just the start and the end of the message are compared, so the limit itself can be
        // changed without touching this test.
        QVERIFY2(run.err.startsWith(u"Page 1 could not be read: the board's reply lists more than "_s)
                     && run.err.endsWith(u" posts on one page, far more than asked for\n"_s),
                 qPrintable(run.err));
        QVERIFY2(run.summary().startsWith(u"0 of 0 files saved, 0 failed"_s), qPrintable(run.summary()));
        QCOMPARE(folderEntries(scratch.filePath(u"out/t"_s)), QStringList());
    }

    void theProgressLineIsDrawnOnATerminalOnly_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("stderr is a pipe: plain lines only") << false;
        QTest::newRow("stderr is a terminal: one line redrawn, cleared at the end") << true;
    }

    void theProgressLineIsDrawnOnATerminalOnly()
    {
        QFETCH(bool, terminal);
#ifndef Q_OS_UNIX
        // Without POSIX terminals the plain row can still run, so just this one is skipped.
        if (terminal)
            QSKIP("terminals are opened with POSIX calls");
#endif
        // Slow enough for several progress updates.
        TestBoardThread board(boardOptions(8, 150));
        QTemporaryDir scratch;
        QProcess process;
        process.setProcessEnvironment(cliEnvironment(board.baseUrl(), scratch.path()));

        int master = -1;
        int slave = -1;
#ifdef Q_OS_UNIX
        if (terminal) {
            // O_NOCTTY keeps the new terminal from becoming the controlling one of the test
            // process, which could otherwise receive signals from it.
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            // ptsname may use the same buffer again at its next call, so the name is copied at
            // once.
            const QString slaveName = QString::fromLocal8Bit(::ptsname(master));
            // Held open here too, so that what the program wrote stays readable after it ends.
            slave = ::open(qPrintable(slaveName), O_RDWR | O_NOCTTY);
            QVERIFY(slave >= 0);
            termios mode{};
            // In its usual mode a terminal turns each line feed into a carriage return and a line
            // feed. Raw mode passes the bytes on as they were written, so a '\r' seen below was
            // sent by the program.
            QVERIFY(::tcgetattr(slave, &mode) == 0);
            ::cfmakeraw(&mode);
            QVERIFY(::tcsetattr(slave, TCSANOW, &mode) == 0);
            // Only stderr goes to the terminal. stdout stays a pipe, so the test also shows that
            // the progress line depends on stderr alone.
            process.setStandardErrorFile(slaveName);
        }
#endif
        // QVERIFY returns from the middle of the test when it fails, so the closing is left to a
        // guard that runs on every way out. The -1 values mark what was not opened.
        const auto closeTerminal = qScopeGuard([&] {
#ifdef Q_OS_UNIX
            if (slave >= 0)
                ::close(slave);
            if (master >= 0)
                ::close(master);
#endif
        });

        process.start(cliPath, withOut({u"--tags"_s, u"t"_s, u"--jobs"_s, u"2"_s}, scratch.path()));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        QByteArray err = process.readAllStandardError();
#ifdef Q_OS_UNIX
        if (terminal) {
            // The test still holds the other end open, so a read would wait for ever once
            // everything has been taken. Without blocking it returns -1 then, and the loop below
            // ends.
            QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);
            char buffer[4096];
            for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
                err.append(buffer, got);
        }
#endif
        // In both rows stdout must be free of carriage returns and escape sequences, since it is
        // what a script would read.
        QVERIFY2(!out.contains('\r') && !out.contains('\x1b'), out.constData());
        if (!terminal) {
            QVERIFY2(!err.contains('\r') && !err.contains('\x1b'), err.constData());
            return;
        }
        // A carriage return and "erase to the end of the line", sent before the line is drawn
        // again, so that a shorter text leaves nothing of a longer one.
        QVERIFY2(err.contains("\r\x1b[K"), err.constData());
        QVERIFY2(QRegularExpression(u"\\d+/\\d+ files, 0 failed, "_s).match(QString::fromUtf8(err)).hasMatch(),
                 err.constData());
        // A line feed would leave an old progress line standing above the new one.
        QVERIFY2(!err.contains('\n'), err.constData());
        // The last thing written is the clearing, so the shell's prompt starts on an empty line.
        QVERIFY2(err.endsWith("\r\x1b[K"), err.constData());
    }

    void jobsBoundsTheTransfersAtOnce_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("four at a time") << 4;
    }

    void jobsBoundsTheTransfersAtOnce()
    {
        QFETCH(int, jobs);
        // The latency of 40 ms keeps a transfer open long enough to overlap with others. With
        // instant answers even a run that allows four might not have two going at once.
        TestBoardThread board(boardOptions(16, 40));
        QTemporaryDir scratch;
        const CliRun run = runCli(withOut({u"--tags"_s, u"t"_s, u"--jobs"_s, QString::number(jobs)}, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(board->maxFilesInFlight() <= jobs, qPrintable(QString::number(board->maxFilesInFlight())));
        // Parallel at all when allowed: the default of six would also pass the bound above.
        QVERIFY(board->maxFilesInFlight() >= std::min(jobs, 2));
    }

    void retriesAndTimeoutReachTheTransfers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reason"); // empty: saved

        // The only difference to the next row is the number of retries, so the two together show
        // that the option reaches the transfers: the same single 503 fails one run and not the
        // other.
        QTest::newRow("no retries: one 503 fails the post")
            << QStringList{u"--retries"_s, u"0"_s} << u"flaky=1"_s << u"503"_s;
        QTest::newRow("one retry gets past one 503") << QStringList{u"--retries"_s, u"1"_s} << u"flaky=1"_s << QString();
        // The board stops sending within the body. With no retries the run has one timeout of a
        // second to wait for, well inside the 20 seconds the test allows.
        QTest::newRow("a one-second timeout abandons a stalled body")
            << QStringList{u"--timeout"_s, u"1"_s, u"--retries"_s, u"0"_s} << u"stall=1"_s << u"no data"_s;
    }

    void retriesAndTimeoutReachTheTransfers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, query);
        QFETCH(QString, reason);
        TestBoardOptions options;
        options.posts = plainAndFaultyPost(query);
        TestBoardThread board(options);
        QTemporaryDir scratch;
        // Well under the default 30 s timeout, so an ignored --timeout shows.
        const CliRun run = runCli(withOut(arguments << u"--tags"_s << u"t"_s, scratch.path()),
                                  cliEnvironment(board.baseUrl(), scratch.path()), 20000);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, reason.isEmpty() ? 0 : 1);
        // For the rows that save both posts the reason is empty and this is true of any text;
        // there the exit code and the number of files do the checking.
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        // Post 1000 has no fault and is saved in each row, so a failure leaves one file and not
        // none.
        QCOMPARE(folderEntries(scratch.filePath(u"out/t"_s)).size(), reason.isEmpty() ? 2 : 1);
    }

    void aBatchKilledMidFileIsWholeAfterTheNextRun()
    {
#ifndef Q_OS_UNIX
        QSKIP("SIGKILL is a POSIX matter");
#else
        // Two files at a time, each a few blocks sent slowly: when the first
        // files are saved, the next ones are half-written temporaries.
        TestBoardOptions options;
        options.postCount = 8;
        // 1.5 MiB at 2 MiB a second takes about three quarters of a second per file, long enough
        // for the test to look in between and short enough for the second run to end soon.
        options.minSize = options.maxSize = 1536 * 1024;
        options.rateBytesPerSecond = 2 * 1024 * 1024;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(u"out/crash/"_s);
        const QStringList arguments = withOut({u"--tags"_s, u"crash"_s, u"--jobs"_s, u"2"_s}, scratch.path());
        const QProcessEnvironment env = cliEnvironment(board.baseUrl(), scratch.path());
        const auto isTemporary = [](const QString &name) { return name.endsWith(u".part"_s); };

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(cliPath, arguments);
        QVERIFY(process.waitForStarted());
        // Holds at a moment with at least two finished files and one or more ".part" files, so the
        // kill meets both states and the second run has something to keep as well as something to
        // replace.
        const auto savedAndHalfWritten = [&] {
            const QStringList entries = folderEntries(folder);
            const auto temporaries = std::count_if(entries.cbegin(), entries.cend(), isTemporary);
            return temporaries > 0 && entries.size() - temporaries >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(savedAndHalfWritten(), 30000);
        // SIGKILL cannot be caught, so the program gets no chance to remove its temporaries. What
        // lies in the folder afterwards is what a crash or a power cut might leave.
        QCOMPARE(::kill(pid_t(process.processId()), SIGKILL), 0);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QStringList saved = folderEntries(folder);
        saved.removeIf(isTemporary);
        // If all eight were done already, the kill came too late and the rest of the test would
        // show nothing.
        QVERIFY(saved.size() < 8);
        board->resetStats();

        const CliRun again = runCli(arguments, env);
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        const QStringList entries = folderEntries(folder);
        // Eight entries in all, with no ".part" file beside them: the second run also has to clear
        // away the temporaries of the killed one.
        QCOMPARE(entries.size(), 8);
        for (const QString &name : entries) {
            const qint64 id = idOfFileName(name);
            // Comparing the contents catches a half-written file that was given its final name.
            QCOMPARE(readFile(folder + name), TestBoard::fileBody(id, board->fileSize(id)));
        }
        // Only what the killed run had not saved was fetched.
        QStringList fetched;
        for (const RecordedRequest &request : board->requests()) {
            if (request.path.startsWith(u"/files/"_s))
                fetched << request.path;
        }
        // With three files saved before the kill, for example, five requests are expected. The
        // loop below makes sure that they were not for the saved ones.
        QCOMPARE(fetched.size(), 8 - saved.size());
        for (const QString &name : std::as_const(saved))
            QVERIFY(!fetched.contains(u"/files/%1.png"_s.arg(idOfFileName(name))));
#endif
    }

    void aSignalMidBatchEndsItWithoutPartialFiles_data()
    {
        QTest::addColumn<int>("signal");
        // SIGTERM and SIGINT are part of standard C and can be named on any platform. The other
        // two are POSIX signals, so their rows are compiled on Unix alone.
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
#ifdef Q_OS_UNIX
        QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
#endif
    }

    void aSignalMidBatchEndsItWithoutPartialFiles()
    {
#ifndef Q_OS_UNIX
        QSKIP("signals are a POSIX matter");
#else
        QFETCH(int, signal);
        TestBoardOptions options;
        options.postCount = 6;
        // 4 MiB at 512 KiB a second are the eight seconds named below, so no file can be complete
        // when the signal arrives and "0 of 6" is a sure result.
        options.minSize = options.maxSize = 4 * 1024 * 1024;
        options.rateBytesPerSecond = 512 * 1024;
        TestBoardThread board(options);
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(u"out/slow/"_s);

        QProcess process;
        process.setProcessEnvironment(cliEnvironment(board.baseUrl(), scratch.path()));
        process.start(cliPath, withOut({u"--tags"_s, u"slow"_s}, scratch.path()));
        QVERIFY(process.waitForStarted());
        // Mid-batch: files half sent (each takes eight seconds at this rate).
        QTRY_VERIFY_WITH_TIMEOUT(board->filesInFlight() > 0, 20000);
        // Gives the program half a second to receive and write part of the bodies. The check after
        // it makes sure that the transfers are still under way.
        QTest::qWait(500);
        QVERIFY(board->filesInFlight() > 0);

        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(10000));
        // A signal that was not handled would show as CrashExit. NormalExit with code 1 means that
        // the program caught it, cleaned up and ended by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        // Neither finished files nor temporaries: what was half written has been removed before
        // the program ended.
        QCOMPARE(folderEntries(folder), QStringList());
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // The summary is still printed after the signal. It counts all six posts of the listing,
        // although none of their files was finished.
        QVERIFY2(lastLine(out).contains(u"0 of 6 files saved"_s), qPrintable(out));
#endif
    }
};

// Makes a main() with a QCoreApplication, so the tests need no display. The moc file has to be
// included below it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
