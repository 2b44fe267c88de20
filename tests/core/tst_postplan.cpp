/*
 * Checks how one post record in JSON is turned into a plan for its download, or into a reason to
 * skip it. Each row of the main table gives a service, a record and the board's address, along
 * with either the expected id, address and extension or the expected reason. Two smaller checks
 * cover the steps around it: building a file name from number, id and extension, and choosing an
 * extension from a content type, which serves when the address yields none.
 */
#include <QTest>

#include "board/postplan.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class PostPlanTest : public QObject
{
    Q_OBJECT

private slots:
    // The slots share their names with the functions they test, so the calls inside them are
    // qualified with kestrelpix; an unqualified name would find the slot itself.
    void planPost_data();
    void planPost();
    void postFileName();
    void extensionForContentType_data();
    void extensionForContentType();
};

void PostPlanTest::planPost_data()
{
    // The number is cast straight to Service, so the rows depend on the order of that enumeration:
    // they use 0 for Gelbooru records and 1 for Danbooru records.
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("skip");

    const QString gel = u"https://gelbooru.com"_s;
    const QString dan = u"https://danbooru.donmai.us"_s;
    // The two helpers keep the rows exclusive: this one leaves the reason empty, the other one
    // fills in nothing but the reason. The test reads an empty reason as a post that can be
    // fetched.
    const auto plan = [](const char *name, int service, const char *post, const QString &base, const char *id,
                         const char *address, const char *extension) {
        QTest::newRow(name) << service << QByteArray(post) << base << QString::fromUtf8(id)
                            << QString::fromUtf8(address) << QString::fromUtf8(extension) << QString();
    };
    const auto skip = [](const char *name, int service, const char *post, const QString &base, const char *reason) {
        QTest::newRow(name) << service << QByteArray(post) << base << QString() << QString() << QString()
                            << QString::fromUtf8(reason);
    };

    plan("a JPEG keeps .jpg", 0, R"({"id":1,"file_url":"https://img.example/images/ab/x.jpg"})", gel, "1",
         "https://img.example/images/ab/x.jpg", ".jpg");
    plan("a .jpeg keeps .jpeg", 0, R"({"id":2,"file_url":"https://img.example/x.jpeg"})", gel, "2",
         "https://img.example/x.jpeg", ".jpeg");
    // Only the extension is lower-cased. The address keeps its capitals, since a server may tell
    // them apart.
    plan("an upper-case extension is lower-cased", 0, R"({"id":3,"file_url":"https://img.example/X.JPG"})", gel,
         "3", "https://img.example/X.JPG", ".jpg");
    // The query is dropped when looking for the extension but stays in the address that is
    // fetched, as does the double slash in the path.
    plan("a query after the name is ignored", 0, R"({"id":4,"file_url":"https://safe.example//images/1/x.png?1234"})",
         gel, "4", "https://safe.example//images/1/x.png?1234", ".png");
    plan("a fragment after the name is ignored", 0, R"({"id":5,"file_url":"https://img.example/x.gif#top"})", gel,
         "5", "https://img.example/x.gif#top", ".gif");
    plan("a WebM keeps .webm", 0, R"({"id":6,"file_url":"https://img.example/x.webm"})", gel, "6",
         "https://img.example/x.webm", ".webm");
    plan("only the last dot counts", 0, R"({"id":7,"file_url":"https://img.example/a.b.avif"})", gel,
         "7", "https://img.example/a.b.avif", ".avif");
    plan("a Gelbooru SWF is fetched as it is", 0, R"({"id":8,"file_url":"http://img.example/x.swf"})", gel, "8",
         "http://img.example/x.swf", ".swf");
    plan("no extension is left to the content type", 0, R"({"id":9,"file_url":"https://img.example/file"})", gel,
         "9", "https://img.example/file", "");
    plan("a dot in a folder name is no extension", 0, R"({"id":9,"file_url":"https://img.example/v1.2/file"})", gel,
         "9", "https://img.example/v1.2/file", "");
    // Whatever follows the last dot is not taken blindly: here it would hold an encoded space, so
    // the extension stays empty while the address is kept.
    plan("an implausible extension is left to the content type", 0,
         R"({"id":9,"file_url":"https://img.example/x.png%20evil"})", gel, "9", "https://img.example/x.png%20evil", "");

    plan("a Danbooru animation fetches its playable rendition", 1,
         R"({"id":10,"file_url":"https://cdn.example/original/u.zip","large_file_url":"https://cdn.example/sample/u.webm"})",
         dan, "10", "https://cdn.example/sample/u.webm", ".webm");
    // The query does not hide the .ZIP ending, and the rendition's relative address is resolved on
    // the board like any other. The extension then comes from the rendition.
    plan("an upper-case zip counts as well", 1,
         R"({"id":10,"file_url":"https://cdn.example/u.ZIP?x=1","large_file_url":"/data/sample/u.webm"})", dan, "10",
         "https://danbooru.donmai.us/data/sample/u.webm", ".webm");
    // An empty rendition address counts as none, so the zip is kept and the post is not skipped.
    plan("a zip without a rendition is fetched as it is", 1,
         R"({"id":11,"file_url":"https://cdn.example/u.zip","large_file_url":""})", dan, "11",
         "https://cdn.example/u.zip", ".zip");
    plan("a Danbooru still image keeps its original, not the sample", 1,
         R"({"id":12,"file_url":"https://cdn.example/original/x.png","large_file_url":"https://cdn.example/sample/x.jpg"})",
         dan, "12", "https://cdn.example/original/x.png", ".png");
    plan("Gelbooru never swaps a zip", 0,
         R"({"id":13,"file_url":"https://img.example/u.zip","large_file_url":"https://img.example/u.webm"})", gel,
         "13", "https://img.example/u.zip", ".zip");

    plan("a site-relative address is taken on the board", 1,
         R"({"id":14,"file_url":"/data/original/ab/cd/x.png"})", u"https://safebooru.donmai.us"_s, "14",
         "https://safebooru.donmai.us/data/original/ab/cd/x.png", ".png");
    // A leading slash starts at the root of the host, so /booru is dropped while the port stays.
    plan("a site-relative address ignores the board's path prefix", 1, R"({"id":14,"file_url":"/data/x.png"})",
         u"http://127.0.0.1:5000/booru"_s, "14", "http://127.0.0.1:5000/data/x.png", ".png");
    plan("a protocol-relative address keeps the board's scheme", 0, R"({"id":15,"file_url":"//img.example/x.png"})",
         u"http://127.0.0.1:5000"_s, "15", "http://img.example/x.png", ".png");

    // The id is carried as text, so its leading zeros survive.
    plan("an id given as digits in a string", 0, R"({"id":"00123","file_url":"https://img.example/x.png"})", gel,
         "00123", "https://img.example/x.png", ".png");
    // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
    plan("the largest unsigned id", 0, R"({"id":18446744073709551615,"file_url":"https://img.example/x.png"})", gel,
         "18446744073709551615", "https://img.example/x.png", ".png");
    skip("a negative id", 0, R"({"id":-5,"file_url":"https://img.example/x.png"})", gel, "invalid id");
    skip("a fractional id", 0, R"({"id":1.5,"file_url":"https://img.example/x.png"})", gel, "invalid id");
    skip("an id that climbs out of the folder", 0, R"({"id":"12/../x","file_url":"https://img.example/x.png"})",
         gel, "invalid id");
    skip("an id holding quotes", 0, R"({"id":"\"5\"","file_url":"https://img.example/x.png"})", gel, "invalid id");
    skip("an empty id", 0, R"({"id":"","file_url":"https://img.example/x.png"})", gel, "invalid id");
    // QChar::isDigit accepts these characters too, so the check on ids has to be limited to 0 to
    // 9.
    skip("an id of other-script digits", 0, R"({"id":"١٢","file_url":"https://img.example/x.png"})", gel,
         "invalid id");
    skip("a missing id", 0, R"({"file_url":"https://img.example/x.png"})", gel, "invalid id");
    // The record is valid JSON but only a string, so looking up members must not be attempted
    // before its type is known.
    skip("a record that is not an object", 0, R"("https://img.example/x.png")", gel, "invalid id");

    skip("a missing file address", 1, R"({"id":1})", dan, "no file address");
    skip("a null file address", 0, R"({"id":1,"file_url":null})", gel, "no file address");
    skip("an empty file address", 0, R"({"id":1,"file_url":""})", gel, "no file address");
    skip("a file address that is not a string", 0, R"({"id":1,"file_url":7})", gel, "no file address");

    skip("a local file", 0, R"({"id":1,"file_url":"file:///etc/passwd"})", gel, "unsupported address");
    // The ending .png does not help: the scheme is judged, not the look of the name.
    skip("a script", 0, R"({"id":1,"file_url":"javascript:alert(1)//x.png"})", gel, "unsupported address");
    skip("an FTP address", 0, R"({"id":1,"file_url":"ftp://img.example/x.png"})", gel, "unsupported address");
    skip("inline data", 0, R"({"id":1,"file_url":"data:image/png;base64,AAAA"})", gel, "unsupported address");
    skip("a bare relative name", 0, R"({"id":1,"file_url":"x.png"})", gel, "unsupported address");
    skip("an address without a host", 0, R"({"id":1,"file_url":"https:///x.png"})", gel, "unsupported address");
    // A null base makes an invalid URL, which leaves a relative address with nothing to resolve
    // against.
    skip("a relative address without a usable board address", 1, R"({"id":1,"file_url":"/data/x.png"})", QString(),
         "unsupported address");
    // The address is checked after the swap, and a refused rendition skips the post instead of
    // falling back to the zip.
    skip("a hostile rendition of an animation", 1,
         R"({"id":1,"file_url":"https://cdn.example/u.zip","large_file_url":"file:///etc/passwd"})", dan,
         "unsupported address");
}

void PostPlanTest::planPost()
{
    QFETCH(int, service);
    QFETCH(QByteArray, post);
    QFETCH(QString, base);
    QFETCH(QString, id);
    QFETCH(QString, address);
    QFETCH(QString, extension);
    QFETCH(QString, skip);

    // The record text has to be valid JSON even in rows that expect a skip, because parse throws
    // on malformed input before planPost is reached.
    const PostPlan plan = kestrelpix::planPost(nlohmann::json::parse(post.toStdString()), Service(service),
                                               QUrl(base, QUrl::StrictMode));
    QCOMPARE(plan.skipReason, skip);
    QCOMPARE(plan.ok(), skip.isEmpty());
    // A skipped post has no expected id, address or extension in its row, so the comparison ends
    // with the reason.
    if (!plan.ok())
        return;
    QCOMPARE(plan.idText, id);
    // The encoded form is compared, so an escape such as %20 must come through unchanged.
    QCOMPARE(QString::fromUtf8(plan.address.toEncoded()), address);
    QCOMPARE(plan.extension, extension);
}

void PostPlanTest::postFileName()
{
    // The number is padded with a space to two characters, which keeps names with one and two
    // digits aligned and in order. An empty extension adds nothing, not even a dot.
    QCOMPARE(kestrelpix::postFileName(4, u"123456"_s, u".png"_s), u" 4 123456.png"_s);
    QCOMPARE(kestrelpix::postFileName(0, u"5"_s, QString()), u" 0 5"_s);
}

void PostPlanTest::extensionForContentType_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("extension");

    QTest::newRow("JPEG") << QByteArray("image/jpeg") << u".jpg"_s;
    QTest::newRow("PNG") << QByteArray("image/png") << u".png"_s;
    QTest::newRow("GIF") << QByteArray("image/gif") << u".gif"_s;
    QTest::newRow("WebP") << QByteArray("image/webp") << u".webp"_s;
    QTest::newRow("MP4") << QByteArray("video/mp4") << u".mp4"_s;
    QTest::newRow("WebM") << QByteArray("video/webm") << u".webm"_s;
    // The spaces around the type, its capitals and the part after the semicolon have to go before
    // the lookup.
    QTest::newRow("parameters and case are ignored") << QByteArray(" Image/JPEG ; charset=binary") << u".jpg"_s;
    // A type that is not known still gives an extension, .bin, so the result is not empty even for
    // an empty type.
    QTest::newRow("anything else is binary") << QByteArray("text/html; charset=utf-8") << u".bin"_s;
    QTest::newRow("no type is binary") << QByteArray() << u".bin"_s;
}

void PostPlanTest::extensionForContentType()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, extension);
    QCOMPARE(kestrelpix::extensionForContentType(type), extension);
}

// The test runs without a GUI, and the moc include below supplies the meta-object code for the
// class declared in this source file.
QTEST_GUILESS_MAIN(PostPlanTest)
#include "tst_postplan.moc"
