/*
 * Checks how the typed fields of one search become a Submission. The rows go from the smallest
 * check to the whole: digits, then page count and page limit as single texts, then
 * SubmissionReader::read, which judges both fields for a board family and derives the encoded tags
 * and the folder. The base path is checked on its own at the end. Each slot pairs a _data
 * function, which fills a table, with a function of the same name that Qt Test runs once per row.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "board/asciidigits.h"
#include "search/submission.h"
#include "testboards.h"
#include "testfiles.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::folderEntries;

class SubmissionReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void isAsciiDigits_data();
    void isAsciiDigits();
    void isValidPageCount_data();
    void isValidPageCount();
    void isValidPageLimit_data();
    void isValidPageLimit();
    void read_data();
    void read();
    void resolveBasePath_data();
    void resolveBasePath();
};

void SubmissionReaderTest::isAsciiDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("digits");

    QTest::newRow("digits") << u"0123456789"_s << true;
    QTest::newRow("an empty text") << QString() << false;
    QTest::newRow("a leading space") << u" 7"_s << false;
    QTest::newRow("a trailing space") << u"7 "_s << false;
    QTest::newRow("a plus sign") << u"+7"_s << false;
    QTest::newRow("a minus sign") << u"-7"_s << false;
    QTest::newRow("a decimal point") << u"3.0"_s << false;
    // QChar::isDigit answers yes for this digit and the Arabic-Indic one below, so a check built
    // on it would fail these rows. The accepted range is '0' to '9' alone.
    QTest::newRow("a full-width digit") << u"７"_s << false;
    QTest::newRow("an Arabic-Indic digit") << u"٣"_s << false;
    QTest::newRow("a superscript digit") << u"²"_s << false;
    QTest::newRow("a preset of symbols") << u"ヾ(≧▽≦*)o"_s << false;
}

void SubmissionReaderTest::isAsciiDigits()
{
    QFETCH(QString, text);
    QFETCH(bool, digits);
    // The same answer for text from the window and for bytes from a board.
    QCOMPARE(kestrelpix::isAsciiDigits(text), digits);
    // toStdString gives UTF-8, so the full-width seven arrives here as three bytes, none of them
    // between '0' and '9'.
    QCOMPARE(kestrelpix::isAsciiDigits(text.toStdString()), digits);
}

void SubmissionReaderTest::isValidPageCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("count");

    QTest::newRow("one page") << u"1"_s << true << 1;
    QTest::newRow("leading zeros are read as decimal") << u"007"_s << true << 7;
    // With base detection a leading zero would mean octal, and this text would come out as 10
    // instead of 12. The length also shows that the limit is on the value, not on the number of
    // characters.
    QTest::newRow("many leading zeros") << u"000000000000000000000012"_s << true << 12;
    QTest::newRow("the largest int") << u"2147483647"_s << true << 2147483647;
    QTest::newRow("zero pages are refused") << u"0"_s << false << -1;
    // Past the largest int a careless conversion wraps: this value would become negative in 32
    // bits, and 4294967296 would become 0. Both have to be refused rather than stored.
    QTest::newRow("one past the largest int is refused") << u"2147483648"_s << false << -1;
    QTest::newRow("three thousand million is refused") << u"3000000000"_s << false << -1;
    QTest::newRow("two to the 32nd is refused") << u"4294967296"_s << false << -1;
    QTest::newRow("a sign is refused") << u"-1"_s << false << -1;
    QTest::newRow("an empty text is refused") << QString() << false << -1;
    QTest::newRow("a full-width digit is refused") << u"３"_s << false << -1;
}

void SubmissionReaderTest::isValidPageCount()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, count);
    // Starting from -1 shows whether the output was written. The refused rows expect -1 again, so
    // a refusal must leave the caller's number untouched.
    int pageCount = -1;
    QCOMPARE(kestrelpix::isValidPageCount(text, &pageCount), valid);
    QCOMPARE(pageCount, count);
}

void SubmissionReaderTest::isValidPageLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("the preset") << u"20"_s << true;
    QTest::newRow("a leading zero") << u"05"_s << true;
    // The limit is judged as text: digits that are not all zeros. This one would not fit in 64
    // bits either, so a version that converted it to a number first would refuse it.
    QTest::newRow("more digits than an int holds") << u"99999999999999999999"_s << true;
    QTest::newRow("zero") << u"0"_s << false;
    QTest::newRow("only zeros") << u"000"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("a letter after digits") << u"20a"_s << false;
    QTest::newRow("the Gelbooru greeting") << u"ヾ(≧▽≦*)o"_s << false;
}

void SubmissionReaderTest::isValidPageLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(kestrelpix::isValidPageLimit(text), valid);
}

void SubmissionReaderTest::read_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("problemText");
    QTest::addColumn<QString>("sentLimit");

    QTest::newRow("the Num greeting asks for the board's own page size")
        << u"gelbooru"_s << u"5"_s << u"ヾ(≧▽≦*)o"_s << int(Submission::NoProblem) << QString() << QString();
    // Num holds a single space here, not an empty string, so blank text has to count as empty.
    QTest::newRow("an empty Num asks for the board's own page size")
        << u"danbooru"_s << u"5"_s << u" "_s << int(Submission::NoProblem) << QString() << QString();
    QTest::newRow("Gelbooru takes a number typed in Num")
        << u"gelbooru"_s << u"5"_s << u"40"_s << int(Submission::NoProblem) << QString() << u"40"_s;
    QTest::newRow("text that is no number is refused on every board")
        << u"gelbooru"_s << u"5"_s << u"lots"_s << int(Submission::InvalidPageLimit)
        << u"Attempted invalid pagelim: lots"_s << QString();
    // The limit stays text, so "020" keeps its leading zero. The page count, by contrast, ends up
    // as a number.
    QTest::newRow("Danbooru sends its limit as typed")
        << u"danbooru"_s << u"10"_s << u"020"_s << int(Submission::NoProblem) << QString() << u"020"_s;
    // Both fields are bad, and one problem is reported. Checking the limit first would name "y"
    // instead of "x".
    QTest::newRow("a bad page count is named first, even when the limit is bad too")
        << u"danbooru"_s << u"x"_s << u"y"_s << int(Submission::InvalidPageCount)
        << u"Attempted invalid pagecount: x"_s << QString();
    QTest::newRow("an empty page count")
        << u"gelbooru"_s << QString() << u"20"_s << int(Submission::InvalidPageCount)
        << u"Attempted invalid pagecount: "_s << QString();
    QTest::newRow("a Danbooru limit of zero")
        << u"danbooru"_s << u"2"_s << u"0"_s << int(Submission::InvalidPageLimit)
        << u"Attempted invalid pagelim: 0"_s << QString();
}

void SubmissionReaderTest::read()
{
    QFETCH(QString, family);
    QFETCH(QString, pages);
    QFETCH(QString, limit);
    QFETCH(int, problem);
    QFETCH(QString, problemText);
    QFETCH(QString, sentLimit);

    // A fresh, empty folder per row, so the listing at the end can show whether read() created
    // anything.
    QTemporaryDir base;
    const Submission submission =
        SubmissionReader::read(testing::builtInBoard(family), u"don't .."_s, pages, limit, base.path());
    QCOMPARE(int(submission.problem), problem);
    QCOMPARE(submission.problemText, problemText);
    QCOMPARE(submission.ok(), problemText.isEmpty());
    // Rows with a problem end here; pageCount, limit, tags and folder are compared for accepted
    // submissions.
    if (!submission.ok())
        return;
    QCOMPARE(submission.pageCount, pages.toInt());
    QCOMPARE(submission.limit, sentLimit);
    // The request and the folder part ways at this point. The tags "don't .." keep their space and
    // dots in encodedTags, while the folder name loses them and ends as "don%27t".
    QCOMPARE(submission.encodedTags, u"don%27t .."_s);
    QCOMPARE(QDir::fromNativeSeparators(submission.folder), base.path() + u"/don%27t/"_s);
    QCOMPARE(folderEntries(base.path()), QStringList()); // reading makes nothing
}

void SubmissionReaderTest::resolveBasePath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("resolved"); // "{cwd}" is the working folder

    QTest::newRow("empty is the working folder") << QString() << u"{cwd}"_s;
    QTest::newRow("a relative path is taken from the working folder") << u"pics/boards/"_s
                                                                       << u"{cwd}/pics/boards"_s;
    // The "./" goes and "a/.." cancels out, which leaves "b" under the working folder.
    QTest::newRow("dots in a relative path are cleaned") << u"./a/../b"_s << u"{cwd}/b"_s;
    QTest::newRow("an absolute path stays") << u"/srv/pics/"_s << u"/srv/pics"_s;
}

void SubmissionReaderTest::resolveBasePath()
{
    QFETCH(QString, typed);
    QFETCH(QString, resolved);
    // The working folder is known only at run time, so the rows carry a mark that is filled in
    // here. Rows without the mark pass through unchanged.
    resolved.replace(u"{cwd}"_s, QDir::currentPath());
#ifdef Q_OS_WIN
    // On Windows a path that starts with a slash lacks a drive and takes the current one: with a
    // working folder on C:, "/srv/pics" is expected as "C:/srv/pics".
    if (typed.startsWith(u'/'))
        resolved.prepend(QDir::currentPath().left(2)); // the drive
#endif
    QCOMPARE(QDir::fromNativeSeparators(kestrelpix::resolveBasePath(typed)), resolved);
    QVERIFY(QDir::isAbsolutePath(kestrelpix::resolveBasePath(typed)));
}

QTEST_GUILESS_MAIN(SubmissionReaderTest)
#include "tst_submissionreader.moc"
