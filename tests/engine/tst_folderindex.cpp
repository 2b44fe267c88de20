/*
 * Checks which names in a batch folder FolderIndex::scan takes for a post's finished file, and
 * which file it picks when a post has several. A table of folder contents is laid out on disk,
 * scanned once and asked for post 1234; two further tests cover a folder with many posts and a
 * folder that does not exist. Names are built as a space, the index, a space, the post id, a dot
 * and the extension, and the strictness of that pattern is what most rows probe.
 */
#include "engine/folderindex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class TestFolderIndex : public QObject
{
    Q_OBJECT

private slots:
    // Each row fills a folder with empty-handed entries of three kinds, files, folders and links,
    // and names the one file that should be found for post 1234.
    void aPostCountsOnlyWithAFinishedFileOfItsOwn_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("links"); // pointing at a real file elsewhere
        QTest::addColumn<QString>("found");     // the name found for post 1234; empty: none

        const QStringList none;
        QTest::newRow("the file at the index it was saved under")
            << QStringList{u" 0 1234.png"_s} << none << none << u" 0 1234.png"_s;
        QTest::newRow("the same post at another index")
            << QStringList{u" 17 1234.png"_s} << none << none << u" 17 1234.png"_s;
        QTest::newRow("another extension")
            << QStringList{u" 3 1234.webm"_s} << none << none << u" 3 1234.webm"_s;
        // Indexes compare as numbers: 3 is below 12 and 40, although as text "12" would sort
        // before "3". The extension plays no part in the choice.
        QTest::newRow("at two indexes, the lower one")
            << QStringList{u" 12 1234.png"_s, u" 3 1234.jpg"_s, u" 40 1234.gif"_s} << none << none
            << u" 3 1234.jpg"_s;
        // The name comes back exactly as it is on disk; rebuilding it from the number 7 would give
        // a path that does not exist.
        QTest::newRow("an index written with leading zeros, as it is")
            << QStringList{u" 007 1234.png"_s} << none << none << u" 007 1234.png"_s;
        QTest::newRow("a padded index lower than a plain one")
            << QStringList{u" 9 1234.jpg"_s, u" 007 1234.png"_s} << none << none << u" 007 1234.png"_s;
        // Compared as text, "05" would come before "3" and the wrong file would win.
        QTest::newRow("a plain index lower than a padded one")
            << QStringList{u" 05 1234.png"_s, u" 3 1234.jpg"_s} << none << none << u" 3 1234.jpg"_s;
        QTest::newRow("a partial temporary file alone")
            << QStringList{u" 0 1234.png.0badf00d.part"_s} << none << none << QString();
        QTest::newRow("a partial temporary file beside the finished one")
            << QStringList{u" 0 1234.png.0badf00d.part"_s, u" 0 1234.png"_s} << none << none << u" 0 1234.png"_s;
        // "part" would pass as a short lowercase extension, so it has to be ruled out by name.
        QTest::newRow("a name ending in .part right after the id")
            << QStringList{u" 0 1234.part"_s} << none << none << QString();
        // The second folder is named by the bare id, so neither form of folder may stand in for a
        // file.
        QTest::newRow("a folder with the file's name")
            << none << QStringList{u" 0 1234.png"_s, u"1234"_s} << none << QString();
        QTest::newRow("a link with the file's name")
            << none << none << QStringList{u" 0 1234.png"_s} << QString();
        // The id is compared whole and as text: a longer or shorter number, the same digits in the
        // index position and an id with a leading zero all belong to other posts.
        QTest::newRow("ids that only share digits")
            << QStringList{u" 0 12345.png"_s, u" 0 123.png"_s, u" 1234 1.png"_s, u" 0 01234.png"_s} << none << none
            << QString();
        // Near misses that each break one part of the pattern, such as a missing index, a second
        // space, an uppercase or overlong extension, trailing text or a negative index.
        QTest::newRow("names of other shapes")
            << QStringList{u"1234.png"_s, u" 0 1234"_s, u" 0 1234."_s, u"x 0 1234.png"_s, u"  0 1234.png"_s,
                           u" 0  1234.png"_s, u" a 1234.png"_s, u" 0 1234.PNG"_s, u" 0 1234.png.bak"_s,
                           u" 0 1234.jpeg2k"_s, u" 0 1234.p-g"_s, u" 0 1234.png "_s, u" -1 1234.png"_s,
                           u".0 1234.png"_s}
            << none << none << QString();
    }

    void aPostCountsOnlyWithAFinishedFileOfItsOwn()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, links);
        QFETCH(QString, found);
#ifndef Q_OS_UNIX
        // Skips this row alone; the other rows still run. QFile::link makes a shortcut file on
        // Windows, not a symbolic link.
        if (!links.isEmpty())
            QSKIP("links need a POSIX file system");
#endif
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The separator at the end matters: names are appended to this string directly, and the
        // expected path is built the same way.
        const QString folder = scratch.filePath(u"batch/"_s);
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : files) {
            QFile file(folder + name);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
            file.write("bytes");
        }
        for (const QString &name : folders)
            QVERIFY(QDir(folder).mkdir(name));
        // The link's target is a real file outside the scanned folder, so the link is turned down
        // for being a link and not for leading nowhere.
        QFile target(scratch.filePath(u"elsewhere.png"_s));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        for (const QString &name : links)
            QVERIFY(QFile::link(target.fileName(), folder + name));

        const FolderIndex index = FolderIndex::scan(folder);
        // Both questions must agree: a post is contained exactly when it has a path. QCOMPARE
        // treats a null and an empty QString as equal.
        QCOMPARE(index.contains(u"1234"_s), !found.isEmpty());
        QCOMPARE(index.filePath(u"1234"_s), found.isEmpty() ? QString() : folder + found);
    }

    // Also covers a folder path without a separator at the end, which the index must add when it
    // builds a file's path.
    void everyPostOfTheFolderIsKnownAfterOneScan()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.path(); // no separator at the end
        const QStringList names{u" 0 1000.png"_s, u" 1 1001.jpg"_s, u" 2 1002.png.00000001.part"_s,
                                u" 5 1000.png"_s, u" 0 77.mp4"_s, u"notes.txt"_s};
        for (const QString &name : names) {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const FolderIndex index = FolderIndex::scan(folder);
        // Counts posts, not files: 1000 has two files but counts once, 1001 and 77 once each,
        // while the partial file of 1002 and notes.txt add nothing.
        QCOMPARE(index.size(), 3);
        for (const QString &id : {u"1000"_s, u"1001"_s, u"77"_s})
            QVERIFY2(index.contains(id), qPrintable(id));
        QVERIFY(!index.contains(u"1002"_s));
        QCOMPARE(index.filePath(u"77"_s), folder + u"/ 0 77.mp4"_s);
        // Files that arrive later are not seen: one scan per batch.
        QFile(folder + u"/ 9 1002.png"_s).open(QIODevice::WriteOnly);
        QVERIFY(!index.contains(u"1002"_s));
    }

    // A first run has no folder yet, so scanning one must behave like scanning an empty folder.
    void aMissingFolderKnowsNoPost()
    {
        QTemporaryDir scratch;
        const FolderIndex index = FolderIndex::scan(scratch.filePath(u"not made yet/"_s));
        QCOMPARE(index.size(), 0);
        QVERIFY(!index.contains(u"1000"_s));
        QCOMPARE(index.filePath(u"1000"_s), QString());
    }
};

QTEST_GUILESS_MAIN(TestFolderIndex)
#include "tst_folderindex.moc"
