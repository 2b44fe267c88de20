/*
 * Exercises a file sink end to end: a test pushes bytes in through append, a worker from a shared
 * pool handles full blocks, and commit either leaves the finished file under its own name or
 * reports a failure. In these tests an empty optional means success, hence the many negated
 * checks. Several tests put the sink in an inner scope, because what matters is what its
 * destructor leaves in the folder. Helpers supply predictable bytes, split them into pieces and
 * make the system refuse writes.
 */
#include "engine/batchfolder.h"
#include "engine/checksumhash.h"
#include "engine/filesink.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#endif

using namespace kestrelpix;
using kestrelpix::testing::folderEntries;
using kestrelpix::testing::readFile;

namespace {

// The size of the blocks a sink hands to its worker.
constexpr qsizetype block = 512 * 1024;

// Builds exactly the given number of bytes: a PNG signature, then the running length written out
// as decimal digits. After the 8 signature bytes come "8", "9", "10", "12", "14" and so on, so the
// content depends on its position and a lost, repeated or swapped block shows up in a comparison.
QByteArray mediaBytes(qsizetype size)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n");
    while (bytes.size() < size)
        bytes += QByteArray::number(bytes.size());
    // The last number may overshoot the size, so the surplus digits are cut off.
    return bytes.left(size);
}

// Feeds the bytes as a network would, in pieces.
std::optional<Failure> feed(FileSink &sink, const QByteArray &bytes, qsizetype piece = 16 * 1024)
{
    // The piece must be positive or the loop would not advance. Empty input makes no append call
    // at all and counts as success.
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        // The last piece is whatever remains: 5000 bytes go in a single append of 5000, not 16384.
        // Feeding stops at the first failure, so the caller must not go on to commit.
        if (auto failure = sink.append(bytes.constData() + at, std::min(piece, bytes.size() - at)))
            return failure;
    }
    return std::nullopt;
}

#ifdef Q_OS_UNIX
// Caps the size of any file this process writes, for as long as it lives:
// the system then refuses a write past the cap as it would on a full disk,
// without the test needing one.
class FileSizeCap
{
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        // The old limits are read first, both to be restored later and to serve as the base of the
        // new ones.
        getrlimit(RLIMIT_FSIZE, &m_before);
        // Refused writes fail with an error instead of ending the process.
        m_signalBefore = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from a copy keeps the hard limit as it was. Only the soft limit is lowered, and
        // a process may raise that again up to the hard one without privileges.
        rlimit cap = m_before;
        cap.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    // The limit goes back before the signal handler does. The other way round, a write past the
    // cap in between could raise SIGXFSZ with its default action and end the process.
    ~FileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signalBefore);
    }
    // A copy would restore the limits a second time, possibly while another cap is in force.
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_before{};
    void (*m_signalBefore)(int) = nullptr;
    bool m_active = false;
};
#endif

} // namespace

// Qt Test runs the private slots on one instance, calling a slot once per row when a slot of the
// same name plus "_data" supplies rows. The directory and the pool are therefore shared between
// tests.
class TestFileSink : public QObject
{
    Q_OBJECT

private:
    // Declared before the pool and so destroyed after it: the pool's destructor waits for its
    // running jobs, and only then is the directory removed.
    QTemporaryDir m_dir;
    QThreadPool workers;

    // Gives each test and data row a folder of its own, so that listings see no leftovers from
    // another row. The function name is joined to the row's tag without its spaces; a test without
    // rows has no tag and adds nothing.
    QString folderForThisTest() const
    {
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QString::fromLatin1(QTest::currentDataTag()).remove(u' ') + u'/');
    }

private slots:
    void theFolderIsOnlyMadeForTheFirstBytesWritten()
    {
        BatchFolder folder(folderForThisTest());
        QVERIFY(!folder.checkCanBeMade());
        FileSink sink(workers, folder, QStringLiteral(" 0 7.png"), "image/png");
        QVERIFY(!feed(sink, mediaBytes(1000)));
        // 1000 bytes are far less than a block, so they are still held in memory and the disk is
        // untouched until commit.
        QVERIFY(!QFileInfo::exists(folder.path()));
        QVERIFY(!sink.commit(1000));
        QCOMPARE(readFile(folder.path() + QStringLiteral(" 0 7.png")), mediaBytes(1000));
        QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral(" 0 7.png")});
    }

    void aFileEndsSavedOrGoneWithItsKind_data()
    {
        // The checksum column holds either literal digits or one of three markers, "right", "one
        // byte less" and "right as MD5", which the test replaces with a computed hash.
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("piece"); // how much arrives at a time
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QByteArray>("checksum"); // "right": the bytes' own
        QTest::addColumn<int>("kind");            // -1: saved
        QTest::addColumn<ChecksumKind>("checksumKind");

        const qsizetype large = 6 * block + 5; // written out in several blocks before the end
        const qsizetype piece = 16 * 1024;
        QTest::newRow("a small file with its right checksum is saved")
            << qsizetype(5000) << piece << 5000LL << QByteArray("right") << -1 << ChecksumKind::Md5;
        QTest::newRow("a large file with its right checksum is saved")
            << large << piece << qint64(large) << QByteArray("right") << -1 << ChecksumKind::Md5;
        // 4 * 524288 bytes end exactly on a block boundary, so there is no partial block after the
        // last full one.
        QTest::newRow("a file of whole blocks with its right checksum is saved")
            << 4 * block << piece << qint64(4 * block) << QByteArray("right") << -1 << ChecksumKind::Md5;
        // One append of 525288 bytes carries more than a whole block, so the sink has to split
        // what it is given.
        QTest::newRow("a file arriving in pieces larger than a block is saved")
            << large << block + 1000 << qint64(large) << QByteArray("right") << -1 << ChecksumKind::Md5;
        QTest::newRow("a large file without a length or checksum is saved")
            << large << piece << -1LL << QByteArray() << -1 << ChecksumKind::Md5;
        QTest::newRow("a checksum that does not match leaves nothing")
            << large << piece << qint64(large) << QByteArray("0123456789abcdef0123456789abcdef")
            << int(FailureKind::ChecksumMismatch) << ChecksumKind::Md5;
        // The last byte lies in the 5-byte tail after six full blocks. A sink that left the end
        // out of its hash would wrongly accept this checksum.
        QTest::newRow("the checksum of one byte less leaves nothing")
            << large << piece << qint64(large) << QByteArray("one byte less") << int(FailureKind::ChecksumMismatch) << ChecksumKind::Md5;
        // One byte more is announced than is sent, and no checksum is expected, so only the length
        // can reveal the loss.
        QTest::newRow("fewer bytes than announced leave nothing")
            << large << piece << qint64(large + 1) << QByteArray() << int(FailureKind::Incomplete) << ChecksumKind::Md5;
        QTest::newRow("a large file with its right SHA-1 is saved")
            << large << piece << qint64(large) << QByteArray("right") << -1 << ChecksumKind::Sha1;
        QTest::newRow("a small file with its right SHA-512 is saved")
            << qsizetype(5000) << piece << 5000LL << QByteArray("right") << -1 << ChecksumKind::Sha512;
        QTest::newRow("the SHA-512 of one byte less leaves nothing")
            << large << piece << qint64(large) << QByteArray("one byte less") << int(FailureKind::ChecksumMismatch)
            << ChecksumKind::Sha512;
        // The MD5 has 32 hex digits where a SHA-1 has 40, so the kind given with the checksum
        // decides which hash is computed.
        QTest::newRow("an MD5 given as another kind's checksum leaves nothing")
            << large << piece << qint64(large) << QByteArray("right as MD5") << int(FailureKind::ChecksumMismatch)
            << ChecksumKind::Sha1;
    }

    void aFileEndsSavedOrGoneWithItsKind()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, piece);
        QFETCH(qint64, announced);
        QFETCH(QByteArray, checksum);
        QFETCH(int, kind);
        QFETCH(ChecksumKind, checksumKind);

        BatchFolder folder(folderForThisTest());
        const QByteArray bytes = mediaBytes(size);
        std::optional<Failure> failure;
        {
            // The sink lives only in this block: the folder is examined after its destructor has
            // had its chance to clean up.
            FileSink sink(workers, folder, QStringLiteral(" 3 42.png"), "image/png", announced);
            const QCryptographicHash::Algorithm algorithm = *hashAlgorithm(checksumKind);
            // Upper-case digits here, lower-case ones in the other branches: a match must not
            // depend on the case of the hex digits.
            if (checksum == "right")
                checksum = QCryptographicHash::hash(bytes, algorithm).toHex().toUpper();
            if (checksum == "one byte less")
                checksum = QCryptographicHash::hash(bytes.chopped(1), algorithm).toHex();
            if (checksum == "right as MD5")
                checksum = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
            if (!checksum.isEmpty())
                sink.expectChecksum(Checksum{checksumKind, checksum});
            // Feeding succeeds even in the rows that end in failure, since a wrong checksum or a
            // short file can only be known at the end.
            QVERIFY(!feed(sink, bytes, piece));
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
            FileSink sink(workers, folder, QStringLiteral(" 0 1.webm"), "video/webm");
            // Two mebibytes are four blocks, enough for the sink to have started its file on disk.
            // It is then dropped without a commit.
            QVERIFY(!feed(sink, mediaBytes(2 * 1024 * 1024)));
            QCOMPARE(folderEntries(folder.path()).size(), 1); // the temporary file
            QVERIFY(FileSink::isTemporaryName(folderEntries(folder.path()).first()));
        }
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    void aSinkDroppedWithABlockStillBeingWrittenLeavesNothing_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("checksum");
        // Each ends on the bytes that hand a block over, so that the block is
        // most likely still being hashed or written as the sink goes.
        QTest::newRow("the first block, hashed") << block + 1 << true;
        // 3 * 524288 + 1 bytes: two earlier blocks have gone ahead by the time the third is handed
        // over.
        QTest::newRow("the third block, hashed") << 3 * block + 1 << true;
        QTest::newRow("the third block, only written") << 3 * block + 1 << false;
    }

    void aSinkDroppedWithABlockStillBeingWrittenLeavesNothing()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, checksum);
        BatchFolder folder(folderForThisTest());
        const QByteArray bytes = mediaBytes(size);
        {
            FileSink sink(workers, folder, QStringLiteral(" 0 1.webm"), "video/webm", size);
            if (checksum)
                sink.expectChecksum(Checksum{ChecksumKind::Md5, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()});
            // Everything but the last byte goes in first, in pieces of exactly one block, so the
            // final block is full but not yet handed over.
            QVERIFY(!feed(sink, bytes.chopped(1), block));
            // This single byte hands the block to the worker, and the scope ends right after. The
            // destructor must cope with a job still in progress, as the test itself does not wait
            // for the pool.
            QVERIFY(!sink.append(bytes.constData() + size - 1, 1));
            QCOMPARE(folderEntries(folder.path()).size(), 1);
        }
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    void aTemporaryBeingWrittenOutlivesAnotherBatchsCleanUp()
    {
        BatchFolder folder(folderForThisTest());
        const QByteArray bytes = mediaBytes(3 * block);
        FileSink sink(workers, folder, QStringLiteral(" 0 1.webm"), "video/webm", bytes.size());
        // One byte past two blocks, so the temporary is on disk while the sink is still open.
        QVERIFY(!feed(sink, bytes.first(2 * block + 1)));
        const QStringList written = folderEntries(folder.path());
        QCOMPARE(written.size(), 1);
        // Another batch into the same folder, as a new run after a crash would.
        BatchFolder(folder.path()).removeAbandonedTemporaries();
        // The same name must still be listed: the clean-up has to tell a temporary in use from one
        // left behind, even through a separate folder object.
        QCOMPARE(folderEntries(folder.path()), written);

        // The remaining 524287 bytes follow, showing that the sink can still write to its file and
        // finish it.
        QVERIFY(!feed(sink, bytes.sliced(2 * block + 1)));
        QCOMPARE(sink.commit(bytes.size()), std::nullopt);
        QCOMPARE(readFile(folder.path() + QStringLiteral(" 0 1.webm")), bytes);
    }

    void aFailedWriteEndsTheFileWithTheSystemsReason_data()
    {
        // The cap is the file size in bytes at which writes start to fail; the other column says
        // whether feeding already reports it or only commit does.
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<bool>("toldBeforeTheEnd");
        // The file is six blocks and a few bytes.
        QTest::newRow("refused in the middle of a block") << 2 * block + block / 2 << true;
        // The third block is refused from its first byte, whereas the row above lets half of it
        // through. In both, more blocks follow, so a later append can report the failure.
        QTest::newRow("refused at the start of a block") << 2 * block << true;
        // Six full blocks fit, and only the 5-byte tail exceeds the cap. That tail is written at
        // commit, so feeding reports nothing.
        QTest::newRow("refused in the last bytes") << 6 * block << false;
    }

    void aFailedWriteEndsTheFileWithTheSystemsReason()
    {
#ifndef Q_OS_UNIX
        QSKIP("Needs a cap on the size of the files a process writes.");
#else
        QFETCH(qsizetype, cap);
        QFETCH(bool, toldBeforeTheEnd);
        BatchFolder folder(folderForThisTest());
        const QByteArray bytes = mediaBytes(6 * block + 5);
        std::optional<Failure> failure;
        bool toldOnArrival = false;
        {
            FileSink sink(workers, folder, QStringLiteral(" 2 9.mp4"), "video/mp4", bytes.size());
            sink.expectChecksum(Checksum{ChecksumKind::Md5, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()});
            // Declared after the sink, so the cap is lifted before the sink is destroyed. The
            // limit covers the whole process, and thus the worker threads too.
            const FileSizeCap fileSizeCap{rlim_t(cap)};
            QVERIFY(fileSizeCap.isActive());
            failure = feed(sink, bytes);
            toldOnArrival = failure.has_value();
            if (!failure)
                failure = sink.commit(bytes.size());
        }
        QVERIFY(failure);
        QCOMPARE(failure->kind, FailureKind::NotWritable);
        // EFBIG is the error the system gives for a write beyond the file size limit once the
        // signal is ignored.
        QCOMPARE(failure->detail, qt_error_string(EFBIG));
        // The failure names the finished file the user would look for, not the temporary that was
        // being written.
        QCOMPARE(failure->path, folder.path() + QStringLiteral(" 2 9.mp4"));
        QCOMPARE(toldOnArrival, toldBeforeTheEnd);
        QCOMPARE(folderEntries(folder.path()), QStringList());
#endif
    }

    void aWebPageIsToldFromAMediaFile_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("webPage");
        // The content type alone decides here: the body starts like a PNG.
        QTest::newRow("sent as text/html") << QByteArray("text/html; charset=UTF-8") << mediaBytes(600) << true;
        QTest::newRow("a doctype under an image type") << QByteArray("image/jpeg")
                                                       << QByteArray("<!DOCTYPE html><html></html>") << true;
        // The byte order mark, line break and spaces must be skipped, and the tag recognised in
        // upper case.
        QTest::newRow("an html tag after a byte order mark and blank lines")
            << QByteArray("image/png") << QByteArray("\xEF\xBB\xBF\r\n  <HTML lang=\"en\">") << true;
        QTest::newRow("a comment first") << QByteArray("image/gif") << QByteArray("<!-- cdn -->") << true;
        QTest::newRow("a paragraph") << QByteArray() << QByteArray("<p>Not found</p>") << true;
        QTest::newRow("a png") << QByteArray("image/png") << mediaBytes(600) << false;
        // Markup alone does not make a web page: SVG and XML also start with an angle bracket and
        // must be saved.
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
        FileSink sink(workers, folder, QStringLiteral(" 0 1.jpg"), contentType);
        // Pieces of 7 bytes split the telling start: "<!DOCTYPE" arrives as "<!DOCTY" and "PE", so
        // the sink cannot judge by its first piece alone.
        std::optional<Failure> failure = feed(sink, body, 7);
        // These bodies are much shorter than a block, so the verdict may come only at commit, and
        // either place is accepted. The -1 stands for an unknown length.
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
        // The accepted form is a finished name followed by a dot, eight hex digits and ".part";
        // the next row shows that the extension before the tag may be absent.
        QTest::newRow("a file's temporary") << QStringLiteral(" 0 1234.jpg.0a1b2c3d.part") << true;
        QTest::newRow("one without extension") << QStringLiteral(" 12 99.deadbeef.part") << true;
        QTest::newRow("the finished file") << QStringLiteral(" 0 1234.jpg") << false;
        QTest::newRow("another program's partial download") << QStringLiteral("video.mp4.part") << false;
        // Four hex digits instead of eight.
        QTest::newRow("a tag that is too short") << QStringLiteral(" 0 1234.jpg.0a1b.part") << false;
        // The name must match from its very first character, not just contain a matching part.
        QTest::newRow("a name with more before it") << QStringLiteral("x 0 1234.jpg.0a1b2c3d.part") << false;
    }

    void onlyOurTemporaryNamesAreOurs()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(FileSink::isTemporaryName(name), ours);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestFileSink)
#include "tst_filesink.moc"
