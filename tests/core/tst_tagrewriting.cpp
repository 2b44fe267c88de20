/*
 * Pins down how tag text is rewritten twice: encodeTags makes the bytes for the board, and
 * buildFolderPath makes one folder name under a base path from that encoded text. The order
 * matters, because quotes, backslashes and apostrophes are already dealt with before the folder is
 * built. Tables give exact results for known cases. The last test then joins awkward pieces in
 * every order up to three long and checks rules that must hold for each result, whatever the exact
 * name.
 */
#include <QDir>
#include <QRegularExpression>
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
    void theFolderIsAlwaysOneOrdinaryNameInsideTheBase();
};

void TagRewritingTest::encodeTags_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("an apostrophe becomes %27") << u"don't"_s << QByteArray("don%27t");
    QTest::newRow("backslashes and double quotes are removed") << u"\"cat\"\\dog"_s << QByteArray("catdog");
    // This is no percent-encoding: '&', '#', '+' and a bare '%' go through as they are, and so do
    // non-Latin letters, as UTF-8.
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

    // The base path keeps its backslashes on every platform, and a backslash at its end counts as
    // a separator even where '/' is the native one. Otherwise a second separator would show up
    // before "a b c".
    QTest::newRow("a colon becomes a space") << u"D:\\images\\"_s << u"a b:c"_s << u"D:\\images\\a b c|"_s;
    QTest::newRow("an apostrophe reaches the folder as %27") << u"D:\\images\\"_s << u"don't"_s
                                                             << u"D:\\images\\don%27t|"_s;
    // The slash inside the tag is removed, not replaced, giving "fatestay_night", whereas the
    // colon turns into a space.
    QTest::newRow("a base path without a separator gets one between it and the tags")
        << u"E:\\dl"_s << u"fate/stay_night rating:safe"_s << u"E:\\dl|fatestay_night rating safe|"_s;
    QTest::newRow("characters no folder name may hold are removed")
        << u"D:\\images\\"_s << u"what? <x>|*y*"_s << u"D:\\images\\what xy|"_s;
    QTest::newRow("quotes and backslashes never reach the folder")
        << u"D:\\images\\"_s << u"\"cat\"\\dog"_s << u"D:\\images\\catdog|"_s;
    QTest::newRow("a base path ending in a slash gets no second separator")
        << u"/home/u/Pictures/"_s << u"cat"_s << u"/home/u/Pictures/cat|"_s;
    // No separator goes in front when the base is empty. With one, the result would be "/ab/", a
    // folder at the root instead of a relative one.
    QTest::newRow("an empty base path gives a relative folder") << QString() << u"a//b"_s << u"ab|"_s;
    QTest::newRow("leading spaces, inner dots and other scripts remain")
        << u"D:\\images\\"_s << u" 東方 v1.2"_s << u"D:\\images\\ 東方 v1.2|"_s;

    // Without a fixed name the path would be the base folder itself, and the files of the search
    // would land there.
    QTest::newRow("empty tags give a fixed name") << u"D:\\images\\"_s << QString() << u"D:\\images\\_|"_s;
    QTest::newRow("tags of removed characters only give the fixed name")
        << u"D:\\images\\"_s << u"???"_s << u"D:\\images\\_|"_s;
    QTest::newRow("two dots never name the parent") << u"/b/inner/"_s << u".."_s << u"/b/inner/_|"_s;
    QTest::newRow("one dot never names the base itself") << u"/b/"_s << u"."_s << u"/b/_|"_s;
    // Removal has to come before the test for dots. Here "../" first becomes "..", which is then
    // trimmed to nothing and replaced by "_"; a test made on the raw text would miss it.
    QTest::newRow("a slash after two dots is dropped first") << u"/b/"_s << u"../"_s << u"/b/_|"_s;
    QTest::newRow("a slash before two dots as well") << u"/b/"_s << u"/.."_s << u"/b/_|"_s;
    QTest::newRow("a backslash after two dots") << u"/b/"_s << u"..\\"_s << u"/b/_|"_s;
    QTest::newRow("a question mark after two dots") << u"/b/"_s << u"..?"_s << u"/b/_|"_s;
    QTest::newRow("dots and spaces that Windows would trim to nothing") << u"/b/"_s << u". . ."_s << u"/b/_|"_s;
    QTest::newRow("trailing dots and spaces are trimmed") << u"/b/"_s << u"kestrel. . "_s << u"/b/kestrel|"_s;
    QTest::newRow("control characters are dropped") << u"/b/"_s << u"a\tb\nc\x7f"_s << u"/b/abc|"_s;
    QTest::newRow("a device name gets a mark") << u"/b/"_s << u"con"_s << u"/b/con_|"_s;
    QTest::newRow("a device name in capitals") << u"/b/"_s << u"NUL"_s << u"/b/NUL_|"_s;
    // Windows looks at the part before the first dot, so the mark goes there. "aux.tar.gz_" would
    // still name the device.
    QTest::newRow("a device name with an extension") << u"/b/"_s << u"aux.tar.gz"_s << u"/b/aux_.tar.gz|"_s;
    QTest::newRow("a device name before spaces and an extension") << u"/b/"_s << u"prn .x"_s << u"/b/prn_ .x|"_s;
    QTest::newRow("a numbered port") << u"/b/"_s << u"Com7"_s << u"/b/Com7_|"_s;
    // Trimming comes before the device check: "lpt1." becomes "lpt1", which is then recognised and
    // marked.
    QTest::newRow("a printer port after a trimmed dot") << u"/b/"_s << u"lpt1."_s << u"/b/lpt1_|"_s;
    QTest::newRow("a device name cleaned out of other characters") << u"/b/"_s << u"c?o*n"_s << u"/b/con_|"_s;
    QTest::newRow("a device name inside a longer name is kept") << u"/b/"_s << u"console"_s << u"/b/console|"_s;
    QTest::newRow("a long name is cut to 200 bytes") << u"/b/"_s << QString(300, u'x')
                                                      << u"/b/"_s + QString(200, u'x') + u'|';
    // The limit counts UTF-8 bytes, not characters. This character takes three, so 66 of them make
    // 198 bytes and a 67th would reach 201.
    QTest::newRow("a long name is cut between characters, never inside one")
        << u"/b/"_s << QString(100, u'猫') << u"/b/"_s + QString(66, u'猫') + u'|';
    // 199 letters plus a four-byte character make 203 bytes. The whole character goes, since half
    // of a surrogate pair is not valid text.
    QTest::newRow("a cut before a pair of surrogates keeps neither half")
        << u"/b/"_s << QString(199, u'x') + u"😀"_s << u"/b/"_s + QString(199, u'x') + u'|';
    // The cut leaves "a" and 199 spaces, so trailing spaces must be trimmed after the cut and not
    // just before it.
    QTest::newRow("a cut that ends in spaces is trimmed") << u"/b/"_s << u"a"_s + QString(300, u' ') + u"b"_s
                                                           << u"/b/a|"_s;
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
    // The folder is built from the encoded tags. Passing the raw text would leave out the step
    // that turns the apostrophe into %27.
    const QString encoded = QString::fromStdString(kestrelpix::encodeTags(tags));
    QCOMPARE(kestrelpix::buildFolderPath(basePath, encoded), folder.replace(u'|', separator));
}

void TagRewritingTest::theFolderIsAlwaysOneOrdinaryNameInsideTheBase()
{
    // Every tag text of up to three of these pieces: the ones that have let
    // tags climb out, name a device or be trimmed by Windows, and plain text.
    const QStringList pieces{u".."_s, u"."_s, u" "_s, u"/"_s, u"\\"_s, u"?"_s, u":"_s,
                             u"\x01"_s, u"con"_s, u"NUL.txt"_s, u"com1"_s, u"a"_s};
    QStringList tagTexts{QString()};
    // Each round adds every piece to every text so far, and the shorter texts stay in the list.
    // With 12 pieces it grows from 1 to 13, 169 and 2197 entries before duplicates go.
    for (int length = 0; length < 3; ++length) {
        // The loop below appends to tagTexts, so it has to walk a copy; growing a list while
        // iterating over it would invalidate the iterators.
        const QStringList shorter = tagTexts;
        for (const QString &text : shorter) {
            for (const QString &piece : pieces)
                tagTexts << text + piece;
        }
    }
    tagTexts.removeDuplicates();

    const QString base = u"/base/inner"_s;
    // A device name counts when only spaces, or spaces and an extension, follow it: "con", "con
    // .x" and "NUL.txt" match, "cona" does not. The superscript digits are listed because Windows
    // reserves those port names too.
    const QRegularExpression device(u"^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\\$|conout\\$) *(\\..*)?$"_s,
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QString &tags : std::as_const(tagTexts)) {
        const QString folder = QDir::fromNativeSeparators(
            kestrelpix::buildFolderPath(base, QString::fromStdString(kestrelpix::encodeTags(tags))));
        // Skips the base and the separator after it, then drops the final separator:
        // "/base/inner/a/" leaves "a".
        const QString name = folder.mid(base.size() + 1).chopped(1);
        // Percent-encoded so that spaces and control characters can be read in a failure message.
        // The array is kept in a variable because the checks below use a pointer into it.
        const QByteArray shown = tags.toUtf8().toPercentEncoding();
        QVERIFY2(folder.startsWith(base + u'/') && folder.endsWith(u'/'), shown.constData());
        // cleanPath resolves "." and ".." and merges double slashes. If the path stays the same
        // apart from its last slash, the name is a single step below the base.
        QVERIFY2(QDir::cleanPath(folder) == base + u'/' + name, shown.constData());
        QVERIFY2(!name.isEmpty() && name != u"." && name != u"..", shown.constData());
        QVERIFY2(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(u'\x01'), shown.constData());
        QVERIFY2(!name.endsWith(u'.') && !name.endsWith(u' '), shown.constData());
        QVERIFY2(!device.match(name).hasMatch(), shown.constData());
    }
}

QTEST_GUILESS_MAIN(TagRewritingTest)
#include "tst_tagrewriting.moc"
