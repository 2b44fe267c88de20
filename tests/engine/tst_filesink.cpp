#include "engine/batchfolder.h"
#include "engine/filesink.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace kestrelpix;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

QByteArray mediaBytes(qsizetype size)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n");
    while (bytes.size() < size)
        bytes += QByteArray::number(bytes.size());
    return bytes.left(size);
}

// Feeds the bytes as a network would, in pieces.
std::optional<Failure> feed(FileSink &sink, const QByteArray &bytes, qsizetype piece = 16 * 1024)
{
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (auto failure = sink.append(bytes.constData() + at, std::min(piece, bytes.size() - at)))
            return failure;
    }
    return std::nullopt;
}

} // namespace

class TestFileSink : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString folderForThisTest() const
    {
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QString::fromLatin1(QTest::currentDataTag()).remove(u' ') + u'/');
    }

private slots:
    void theFolderIsOnlyMadeForTheFirstBytesWritten()
    {
        BatchFolder folder(folderForThisTest());
        QVERIFY(!folder.checkCanBeMade());
        FileSink sink(folder, QStringLiteral(" 0 7.png"), "image/png");
        QVERIFY(!feed(sink, mediaBytes(1000)));
        QVERIFY(!QFileInfo::exists(folder.path()));
        QVERIFY(!sink.commit(1000));
        QCOMPARE(readFile(folder.path() + QStringLiteral(" 0 7.png")), mediaBytes(1000));
        QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral(" 0 7.png")});
    }

    void aFileEndsSavedOrGoneWithItsKind_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QByteArray>("md5"); // "right": the bytes' own
        QTest::addColumn<int>("kind");       // -1: saved

        const qsizetype large = 3 * 1024 * 1024 + 5; // written out in several pieces before the end
        QTest::newRow("a small file with its right checksum is saved") << qsizetype(5000) << 5000LL
                                                                        << QByteArray("right") << -1;
        QTest::newRow("a large file with its right checksum is saved") << large << qint64(large)
                                                                        << QByteArray("right") << -1;
        QTest::newRow("a large file without a length or checksum is saved") << large << -1LL << QByteArray() << -1;
        QTest::newRow("a checksum that does not match leaves nothing")
            << large << qint64(large) << QByteArray("0123456789abcdef0123456789abcdef")
            << int(FailureKind::ChecksumMismatch);
        QTest::newRow("fewer bytes than announced leave nothing")
            << large << qint64(large + 1) << QByteArray() << int(FailureKind::Incomplete);
    }

    void aFileEndsSavedOrGoneWithItsKind()
    {
        QFETCH(qsizetype, size);
        QFETCH(qint64, announced);
        QFETCH(QByteArray, md5);
        QFETCH(int, kind);

        BatchFolder folder(folderForThisTest());
        const QByteArray bytes = mediaBytes(size);
        std::optional<Failure> failure;
        {
            FileSink sink(folder, QStringLiteral(" 3 42.png"), "image/png", announced);
            if (md5 == "right")
                md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
            if (!md5.isEmpty())
                sink.expectMd5(md5);
            QVERIFY(!feed(sink, bytes));
            failure = sink.commit(announced);
        }
        if (kind < 0) {
            QVERIFY2(!failure, qPrintable(describeFailure(*failure)));
            QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral(" 3 42.png")});
            QVERIFY(readFile(folder.path() + QStringLiteral(" 3 42.png")) == bytes);
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->kind, FailureKind(kind));
            QCOMPARE(folderEntries(folder.path()), QStringList());
        }
    }

    void aSinkDroppedHalfwayLeavesNothing()
    {
        BatchFolder folder(folderForThisTest());
        {
            FileSink sink(folder, QStringLiteral(" 0 1.webm"), "video/webm");
            QVERIFY(!feed(sink, mediaBytes(2 * 1024 * 1024)));
            QCOMPARE(folderEntries(folder.path()).size(), 1); // the temporary file
            QVERIFY(FileSink::isTemporaryName(folderEntries(folder.path()).first()));
        }
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    void aWebPageIsToldFromAMediaFile_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("webPage");
        QTest::newRow("sent as text/html") << QByteArray("text/html; charset=UTF-8") << mediaBytes(600) << true;
        QTest::newRow("a doctype under an image type") << QByteArray("image/jpeg")
                                                       << QByteArray("<!DOCTYPE html><html></html>") << true;
        QTest::newRow("an html tag after a byte order mark and blank lines")
            << QByteArray("image/png") << QByteArray("\xEF\xBB\xBF\r\n  <HTML lang=\"en\">") << true;
        QTest::newRow("a comment first") << QByteArray("image/gif") << QByteArray("<!-- cdn -->") << true;
        QTest::newRow("a paragraph") << QByteArray() << QByteArray("<p>Not found</p>") << true;
        QTest::newRow("a png") << QByteArray("image/png") << mediaBytes(600) << false;
        QTest::newRow("an svg image") << QByteArray("image/svg+xml") << QByteArray("<svg xmlns=\"x\"></svg>") << false;
        QTest::newRow("an xml declaration") << QByteArray("image/svg+xml") << QByteArray("<?xml version=\"1.0\"?>")
                                            << false;
        QTest::newRow("an unknown tag") << QByteArray() << QByteArray("<abbr>") << false;
    }

    void aWebPageIsToldFromAMediaFile()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, webPage);
        BatchFolder folder(folderForThisTest());
        FileSink sink(folder, QStringLiteral(" 0 1.jpg"), contentType);
        std::optional<Failure> failure = feed(sink, body, 7);
        if (!failure)
            failure = sink.commit(-1);
        QCOMPARE(failure.has_value(), webPage);
        if (webPage)
            QCOMPARE(failure->kind, FailureKind::WebPage);
        if (!webPage)
            QCOMPARE(readFile(folder.path() + QStringLiteral(" 0 1.jpg")), body);
    }

    void onlyOurTemporaryNamesAreOurs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        QTest::newRow("a file's temporary") << QStringLiteral(" 0 1234.jpg.0a1b2c3d.part") << true;
        QTest::newRow("one without extension") << QStringLiteral(" 12 99.deadbeef.part") << true;
        QTest::newRow("the finished file") << QStringLiteral(" 0 1234.jpg") << false;
        QTest::newRow("another program's partial download") << QStringLiteral("video.mp4.part") << false;
        QTest::newRow("a tag that is too short") << QStringLiteral(" 0 1234.jpg.0a1b.part") << false;
        QTest::newRow("a name with more before it") << QStringLiteral("x 0 1234.jpg.0a1b2c3d.part") << false;
    }

    void onlyOurTemporaryNamesAreOurs()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(FileSink::isTemporaryName(name), ours);
    }
};

QTEST_GUILESS_MAIN(TestFileSink)
#include "tst_filesink.moc"
