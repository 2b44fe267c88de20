/*
 * Tests the two steps of making a download folder: checkCanBeMade, which looks for obstacles and
 * changes nothing, and prepare, which creates the folder with its missing parents. Both return an
 * empty optional on success and a failure otherwise. The tests work mostly in a temporary folder
 * and list its contents afterwards, so a half-made path would be noticed. The failures are also
 * compared as the sentences a person reads.
 */
#include "engine/batchfolder.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::folderEntries;

class TestBatchFolder : public QObject
{
    Q_OBJECT

private slots:
    void theCheckMakesNothingAndPrepareMakesTheMissingParents()
    {
        QTemporaryDir scratch;
        // None of the three levels exists yet, so prepare() has to create a and a/b on the way to
        // c.
        BatchFolder folder(scratch.filePath(u"a/b/c/"_s));
        QCOMPARE(folder.checkCanBeMade(), std::nullopt);
        QCOMPARE(folderEntries(scratch.path()), QStringList());

        QCOMPARE(folder.prepare(), std::nullopt);
        QVERIFY(QFileInfo(folder.path()).isDir());
        // A folder that is already there is fine too.
        QCOMPARE(BatchFolder(folder.path()).checkCanBeMade(), std::nullopt);
        QCOMPARE(BatchFolder(folder.path()).prepare(), std::nullopt);
    }

    void aFolderThatCannotBeMadeSaysWhyAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("folder"); // under the scratch folder, which holds the file "blocker"
        QTest::addColumn<int>("reason");

        QTest::newRow("a file in the way of a parent") << u"blocker/inside/t/"_s << int(std::errc::not_a_directory);
        // The expected reason is "not a directory", not "file exists": an existing folder is fine,
        // and what is wrong here is the kind of entry.
        QTest::newRow("a file where the folder would be") << u"blocker/"_s << int(std::errc::not_a_directory);
        // 300 characters exceed the 255 that common file systems allow for one name. The two
        // parents before it could be made, so a check that simply tried would leave "new" behind.
        QTest::newRow("a name too long for the file system, below new parents")
            << u"new/parents/"_s + QString(300, u'x') + u"/t/"_s << int(std::errc::filename_too_long);
    }

    void aFolderThatCannotBeMadeSaysWhyAndLeavesNothing()
    {
        QFETCH(QString, folder);
        QFETCH(int, reason);
        QTemporaryDir scratch;
        QFile blocker(scratch.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString path = scratch.filePath(folder);
        const auto failure = BatchFolder(path).checkCanBeMade();
        QVERIFY(failure);
        QCOMPARE(failure->kind, FailureKind::FolderNotMade);
        // The failure carries the whole path that was asked for, not the parent that stands in the
        // way.
        QCOMPARE(failure->path, path);
        // The system's wording can vary with platform and language, so the expected text is taken
        // from the same error code at run time.
        const QString why = QString::fromLocal8Bit(std::make_error_code(std::errc(reason)).message());
        QCOMPARE(describeFailure(*failure),
                 u"could not create the folder %1: %2"_s.arg(QDir::toNativeSeparators(path), why));
        QCOMPARE(folderEntries(scratch.path()), QStringList{u"blocker"_s});
    }

    void aFolderBehindALinkToNothingIsRefusedInPlainWords_data()
    {
        QTest::addColumn<QString>("folder"); // under the scratch folder, which holds the link "usb"
        QTest::newRow("the folder itself is the link") << u"usb/"_s;
        QTest::newRow("the link is a parent of the folder") << u"usb/tags/deeper/"_s;
    }

    // Both rows must name the link itself, even when the folder lies two levels below it. The
    // listing at the end asks for QDir::System because Qt leaves broken links out otherwise.
    void aFolderBehindALinkToNothingIsRefusedInPlainWords()
    {
        QFETCH(QString, folder);
        QTemporaryDir scratch;
        const QString link = scratch.filePath(u"usb"_s);
        const QString target = scratch.filePath(u"media/usb"_s);
        // QFile::link takes the target first and the new link second. The target does not exist,
        // nor does its parent "media", so making either one would be a visible side effect.
        QVERIFY(QFile::link(target, link));

        BatchFolder batchFolder(scratch.filePath(folder));
        const auto failure = batchFolder.checkCanBeMade();
        QVERIFY(failure);
        QCOMPARE(describeFailure(*failure), u"the folder %1 is a link to %2, which does not exist"_s.arg(
                                                QDir::toNativeSeparators(link), QDir::toNativeSeparators(target)));
        // Making it says the same, not the system's "File exists".
        QCOMPARE(batchFolder.prepare(), failure);
        // Nothing made, not even where the link points.
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"usb"_s});
    }

    void aPlaceTheSystemKeepsFoldersOutOfIsRefusedBeforeAnythingIsMade()
    {
        // /proc is found on Linux and a few other systems; elsewhere the test is skipped rather
        // than failed.
        if (!QFileInfo(u"/proc/self"_s).isDir())
            QSKIP("needs the /proc file system");
        const QString path = u"/proc/kestrelpix-batch/"_s;
        const auto failure = BatchFolder(path).checkCanBeMade();
        QVERIFY(failure);
        // Either kind will do, because permission bits stop an ordinary user but not root, for
        // whom the attempt fails in another way.
        QVERIFY2(failure->kind == FailureKind::FolderRefused || failure->kind == FailureKind::FolderNotMade,
                 qPrintable(describeFailure(*failure)));
        QVERIFY(describeFailure(*failure).contains(u"/proc"_s));
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestBatchFolder)
#include "tst_batchfolder.moc"
