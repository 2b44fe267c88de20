/*
 * Checks the resources compiled into the program, together with the functions that read the style
 * sheet and pick each board's default folder. No window is involved and the tests share no state,
 * so they can run in any order. Style-sheet decoding is tried on small files written to a
 * temporary folder, and then on the embedded sheet itself.
 */
#include "testboards.h"
#include "search/defaultpaths.h"
#include "stylesheet.h"

#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void readStyleSheet_data();
    void readStyleSheet();
    void embeddedStyleSheetIsPlainAsciiWithCrLf();
    void backdropIsAMostlyDarkPalettePicture();
    void embeddedBasePaths_data();
    void embeddedBasePaths();
    void defaultBasePath_data();
    void defaultBasePath();
};

void ResourcesTest::readStyleSheet_data()
{
    QTest::addColumn<QByteArray>("bytes"); // null: there is no file at all
    QTest::addColumn<QString>("expected");

    // The explicit length carries the bytes after the NUL into the array. Without it the array
    // would stop at the NUL by itself and the row would prove nothing.
    QTest::newRow("a NUL byte ends the sheet")
        << QByteArray("QLabel { color: red; }\0QLabel { color: blue; }", 47)
        << u"QLabel { color: red; }"_s;
    // A lone 0xE9 byte is not valid UTF-8, so decoding the file that way would lose the character.
    QTest::newRow("a byte above 0x7F is its Latin-1 character")
        << QByteArray("/* caf\xE9 */") << u"/* caf\u00E9 */"_s;
    QTest::newRow("CR LF line ends are kept")
        << QByteArray("QLabel {\r\n}\r\n") << u"QLabel {\r\n}\r\n"_s;
    QTest::newRow("a missing file gives an empty sheet") << QByteArray() << QString();
}

// Writes the bytes to a fresh folder, which is deleted with its contents on return, and reads them
// back through readStyleSheet.
void ResourcesTest::readStyleSheet()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"theme.qss"_s);
    // A null array means the file is never created. Otherwise the file closes at the end of this
    // block, which flushes the bytes before they are read.
    if (!bytes.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    const QString sheet = kestrelpix::readStyleSheet(path);
    QCOMPARE(sheet, expected);
    QCOMPARE(sheet.isEmpty(), expected.isEmpty());
}

void ResourcesTest::embeddedStyleSheetIsPlainAsciiWithCrLf()
{
    QFile file(kestrelpix::embeddedStyleSheetPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An empty or cut-off resource would otherwise pass the loop below with little or nothing to
    // check.
    QVERIFY(bytes.size() > 1000);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and slip under
        // the limit.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        QVERIFY2(byte != 0 && byte < 0x80, qPrintable(u"byte %1 is %2"_s.arg(i).arg(byte)));
        if (byte == '\n')
            QVERIFY2(i > 0 && bytes[i - 1] == '\r', qPrintable(u"bare line feed at %1"_s.arg(i)));
    }
    // With no NUL and nothing above 0x7F, the whole file must come back unchanged, line ends
    // included.
    QCOMPARE(kestrelpix::readStyleSheet(file.fileName()), QString::fromLatin1(bytes));
}

void ResourcesTest::backdropIsAMostlyDarkPalettePicture()
{
    const QImage picture(u":/img/img/162588536125195222.png"_s);
    QCOMPARE(picture.size(), QSize(1919, 1079));
    QCOMPARE(picture.format(), QImage::Format_Indexed8);
    QVERIFY(!picture.hasAlphaChannel());

    // qRgb sets full opacity, as pixel() does for this picture without alpha, so the two values
    // can be compared directly.
    const QRgb ground = qRgb(0x33, 0x2f, 0x46);
    qint64 groundPixels = 0;
    qint64 figureX = 0;
    qint64 figurePixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) == ground) {
                ++groundPixels;
            } else {
                figureX += x;
                ++figurePixels;
            }
        }
    }
    // At least four fifths of the picture, written without division: of 2,070,601 pixels,
    // 1,656,481 or more must have the ground colour.
    QVERIFY(groundPixels * 5 >= qint64(picture.width()) * picture.height() * 4);
    // Also protects the division on the next line from a picture that is all ground.
    QVERIFY(figurePixels > 0);
    // The average column of the other pixels must lie left of 959, so the figure sits in the part
    // that the left-aligned backdrop label shows.
    QVERIFY(figureX / figurePixels < picture.width() / 2);
}

void ResourcesTest::embeddedBasePaths_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("Gelbooru's Windows folder")
        << u":/basePathNames/basePathNames/gbPathDefault.txt"_s << QByteArray("D:\\images\\gelboorucpp\\");
    QTest::newRow("Danbooru's Windows folder")
        << u":/basePathNames/basePathNames/dbPathDefault.txt"_s << QByteArray("D:\\images\\danboorucpp\\");
}

void ResourcesTest::embeddedBasePaths()
{
    QFETCH(QString, resource);
    QFETCH(QByteArray, expected);

    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a line break at the end of the resource would fail; it would
    // otherwise become part of the folder name.
    QCOMPARE(file.readAll(), expected);
    QCOMPARE(expected.size(), 22);
}

void ResourcesTest::defaultBasePath_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("expected");

#ifdef Q_OS_WIN
    QTest::newRow("Gelbooru keeps the embedded folder")
        << int(kestrelpix::testing::Gelbooru) << u"D:\\images\\gelboorucpp\\"_s;
    QTest::newRow("Danbooru keeps the embedded folder")
        << int(kestrelpix::testing::Danbooru) << u"D:\\images\\danboorucpp\\"_s;
#else
    // Asked of the system at run time, since the Pictures folder differs between users and
    // machines. The expected paths end in a slash, as the Windows ones end in a backslash.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QTest::newRow("Gelbooru's folder is under Pictures")
        << int(kestrelpix::testing::Gelbooru) << pictures + u"/gelboorucpp/"_s;
    QTest::newRow("Danbooru's folder is under Pictures")
        << int(kestrelpix::testing::Danbooru) << pictures + u"/danboorucpp/"_s;
#endif
}

// The board travels through the table as an int and is turned back into its enum value here.
void ResourcesTest::defaultBasePath()
{
    QFETCH(int, service);
    QFETCH(QString, expected);

    QCOMPARE(kestrelpix::defaultBasePath(kestrelpix::testing::builtInBoard(kestrelpix::testing::BuiltIn(service))),
             expected);
}

// Runs without a GUI application object, which suffices because QImage, unlike QPixmap, doesn't
// need one.
QTEST_GUILESS_MAIN(ResourcesTest)
#include "tst_resources.moc"
