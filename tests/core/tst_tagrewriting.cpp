#include <QTest>

#include "search/tagrewriting.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class TagRewritingTest : public QObject
{
    Q_OBJECT

private slots:
    void encodeTags_data();
    void encodeTags();
    void buildFolderPath_data();
    void buildFolderPath();
    void isNumber_data();
    void isNumber();
    void isValidPageCount_data();
    void isValidPageCount();
};

void TagRewritingTest::encodeTags_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("an apostrophe becomes %27") << u"don't"_s << QByteArray("don%27t");
    QTest::newRow("backslashes and double quotes are removed") << u"\"cat\"\\dog"_s << QByteArray("catdog");
    QTest::newRow("address characters, colons and other scripts pass unchanged")
        << u"c++ rock&roll 100% #1 a=b;c rating:safe 東方"_s
        << QByteArray("c++ rock&roll 100% #1 a=b;c rating:safe 東方");
    QTest::newRow("characters removed only from folders stay") << u"what? <x>|*y* a//b"_s
                                                               << QByteArray("what? <x>|*y* a//b");
    QTest::newRow("empty tags stay empty") << QString() << QByteArray();
}

void TagRewritingTest::encodeTags()
{
    QFETCH(QString, tags);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QByteArray::fromStdString(kestrelpix::encodeTags(tags)), encoded);
}

void TagRewritingTest::buildFolderPath_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QString>("folder"); // "|" stands for the platform separator

    QTest::newRow("a colon becomes a space") << u"D:\\images\\"_s << u"a b:c"_s << u"D:\\images\\a b c|"_s;
    QTest::newRow("an apostrophe reaches the folder as %27") << u"D:\\images\\"_s << u"don't"_s
                                                             << u"D:\\images\\don%27t|"_s;
    QTest::newRow("a base path without a separator gets one between it and the tags")
        << u"E:\\dl"_s << u"fate/stay_night rating:safe"_s << u"E:\\dl|fatestay_night rating safe|"_s;
    QTest::newRow("characters no folder name may hold are removed")
        << u"D:\\images\\"_s << u"what? <x>|*y*"_s << u"D:\\images\\what xy|"_s;
    QTest::newRow("quotes and backslashes never reach the folder")
        << u"D:\\images\\"_s << u"\"cat\"\\dog"_s << u"D:\\images\\catdog|"_s;
    QTest::newRow("empty tags give the base path and one separator") << u"D:\\images\\"_s << QString()
                                                                     << u"D:\\images\\|"_s;
    QTest::newRow("tags of removed characters only give the base path and one separator")
        << u"D:\\images\\"_s << u"???"_s << u"D:\\images\\|"_s;
    QTest::newRow("a base path ending in a slash gets no second separator")
        << u"/home/u/Pictures/"_s << u"cat"_s << u"/home/u/Pictures/cat|"_s;
    QTest::newRow("an empty base path gives a relative folder") << QString() << u"a//b"_s << u"ab|"_s;
    QTest::newRow("spaces, dots and other scripts remain") << u"D:\\images\\"_s << u" 東方 v1.2 "_s
                                                           << u"D:\\images\\ 東方 v1.2 |"_s;
}

void TagRewritingTest::buildFolderPath()
{
    QFETCH(QString, basePath);
    QFETCH(QString, tags);
    QFETCH(QString, folder);
#ifdef Q_OS_WIN
    const QString separator = u"\\"_s;
#else
    const QString separator = u"/"_s;
#endif
    const QString encoded = QString::fromStdString(kestrelpix::encodeTags(tags));
    QCOMPARE(kestrelpix::buildFolderPath(basePath, encoded), folder.replace(u'|', separator));
}

void TagRewritingTest::isNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");

    QTest::newRow("digits") << u"0123456789"_s << true;
    QTest::newRow("an empty text") << QString() << false;
    QTest::newRow("a leading space") << u" 7"_s << false;
    QTest::newRow("a trailing space") << u"7 "_s << false;
    QTest::newRow("a plus sign") << u"+7"_s << false;
    QTest::newRow("a minus sign") << u"-7"_s << false;
    QTest::newRow("a decimal point") << u"3.0"_s << false;
    QTest::newRow("a full-width digit") << u"７"_s << false;
    QTest::newRow("an Arabic-Indic digit") << u"٣"_s << false;
    QTest::newRow("a preset of symbols") << u"ヾ(≧▽≦*)o"_s << false;
}

void TagRewritingTest::isNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QCOMPARE(kestrelpix::isNumber(text.toStdString()), number);
}

void TagRewritingTest::isValidPageCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("count");

    QTest::newRow("one page") << u"1"_s << true << 1;
    QTest::newRow("leading zeros are read as decimal") << u"007"_s << true << 7;
    QTest::newRow("many leading zeros") << u"000000000000000000000012"_s << true << 12;
    QTest::newRow("the largest int") << u"2147483647"_s << true << 2147483647;
    QTest::newRow("zero pages are refused") << u"0"_s << false << -1;
    QTest::newRow("one past the largest int is refused") << u"2147483648"_s << false << -1;
    QTest::newRow("three thousand million is refused") << u"3000000000"_s << false << -1;
    QTest::newRow("two to the 32nd is refused") << u"4294967296"_s << false << -1;
    QTest::newRow("a sign is refused") << u"-1"_s << false << -1;
    QTest::newRow("an empty text is refused") << QString() << false << -1;
}

void TagRewritingTest::isValidPageCount()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, count);
    int pageCount = -1;
    QCOMPARE(kestrelpix::isValidPageCount(text, &pageCount), valid);
    QCOMPARE(pageCount, count);
}

QTEST_GUILESS_MAIN(TagRewritingTest)
#include "tst_tagrewriting.moc"
