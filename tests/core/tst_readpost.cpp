/*
 * Checks how a board family reads one JSON record into a post: its id, the file's address and
 * extension, its checksum, and whether that file is the original. Records go through a small
 * helper that picks the family by number, and the outcome is compared either with the expected
 * values or with a reason for skipping in words. A post that is skipped still carries its id when
 * the id was valid, so the id is compared in both cases. The remaining checks cover the file name
 * and the extension chosen from a content type, which stands in when an address gives no
 * acceptable one.
 */
#include <QTest>

#include "board/boardfamilies.h"
#include "board/contenttype.h"
#include "board/postfilename.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

namespace {

// The rows name each kind of skip in words.
QString skipName(PostSkip skip)
{
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new kind. None gives an empty text, which is what rows for fetchable posts hold in
    // their skip column.
    switch (skip) {
    case PostSkip::None:
        return {};
    case PostSkip::InvalidId:
        return u"invalid id"_s;
    case PostSkip::NoFileAddress:
        return u"no file address"_s;
    case PostSkip::UnsupportedAddress:
        return u"unsupported address"_s;
    case PostSkip::Withheld:
        return u"withheld"_s;
    }
    // No row expects this text, so a value outside the cases above makes its row fail visibly.
    return u"?"_s;
}

// Rows name the family by number: 0 Gelbooru, 1 Danbooru.
Post readPost(int family, const QByteArray &record, const QUrl &base)
{
    // The family is used without a null check, so both names have to be known to boardFamily.
    // Parsing throws on malformed JSON, which means that rows need valid text even when they
    // expect a skip.
    return boardFamily(family == 1 ? u"danbooru" : u"gelbooru")->readPost(nlohmann::json::parse(record.toStdString()),
                                                                           base);
}

} // namespace

class ReadPostTest : public QObject
{
    Q_OBJECT

private slots:
    // The table and its test are matched by name, and rows run in the order in which they are
    // added.
    void planPost_data();
    void planPost();
    void checksumAndOriginal_data();
    void checksumAndOriginal();
    void postFileName();
    void extensionForContentType_data();
    void extensionForContentType();
};

void ReadPostTest::planPost_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("skip");

    const QString gel = u"https://gelbooru.com"_s;
    const QString dan = u"https://danbooru.donmai.us"_s;
    // Rows made with this helper leave the skip column empty, and the test takes that as the sign
    // to compare address and extension too.
    const auto plan = [](const char *name, int service, const char *post, const QString &base, const char *id,
                         const char *address, const char *extension) {
        QTest::newRow(name) << service << QByteArray(post) << base << QString::fromUtf8(id)
                            << QString::fromUtf8(address) << QString::fromUtf8(extension) << QString();
    };
    // A skipped post keeps its id whenever the id itself was valid.
    const auto skip = [](const char *name, int service, const char *post, const QString &base, const char *reason,
                         const char *id = "1") {
        QTest::newRow(name) << service << QByteArray(post) << base << QString::fromUtf8(id) << QString()
                            << QString() << QString::fromUtf8(reason);
    };

    plan("a JPEG keeps .jpg", 0, R"({"id":1,"file_url":"https://img.example/images/ab/x.jpg"})", gel, "1",
         "https://img.example/images/ab/x.jpg", ".jpg");
    plan("a .jpeg keeps .jpeg", 0, R"({"id":2,"file_url":"https://img.example/x.jpeg"})", gel, "2",
         "https://img.example/x.jpeg", ".jpeg");
    plan("an upper-case extension is lower-cased", 0, R"({"id":3,"file_url":"https://img.example/X.JPG"})", gel,
         "3", "https://img.example/X.JPG", ".jpg");
    plan("a query after the name is ignored", 0, R"({"id":4,"file_url":"https://safe.example//images/1/x.png?1234"})",
         gel, "4", "https://safe.example//images/1/x.png?1234", ".png");
    plan("a fragment after the name is ignored", 0, R"({"id":5,"file_url":"https://img.example/x.gif#top"})", gel,
         "5", "https://img.example/x.gif#top", ".gif");
    plan("a WebM keeps .webm", 0, R"({"id":6,"file_url":"https://img.example/x.webm"})", gel, "6",
         "https://img.example/x.webm", ".webm");
    plan("only the last dot counts", 0, R"({"id":7,"file_url":"https://img.example/a.b.avif"})", gel,
         "7", "https://img.example/a.b.avif", ".avif");
    // The post is still fetched. Only the extension is withheld, so the name can be settled later
    // from the content type.
    plan("a Gelbooru SWF is fetched, its name left to the content type", 0,
         R"({"id":8,"file_url":"http://img.example/x.swf"})", gel, "8", "http://img.example/x.swf", "");
    // Each extension gets its own row, so a failure names the one concerned. With the extension
    // apng the row expects the address to stay as it is and the extension to be .apng.
    for (const char *media : {"apng", "jxl", "bmp", "tiff", "heic", "mov", "mkv", "m4v", "avi"}) {
        const QByteArray address = QByteArray("https://img.example/x.") + media;
        // The name is formatted by addRow, printf style. The two raw strings below hold the quotes
        // around the address, so that joining the three pieces gives a complete JSON object.
        QTest::addRow("the media extension .%s is kept", media)
            << 0 << QByteArray(R"({"id":8,"file_url":")" + address + R"("})") << gel << u"8"_s
            << QString::fromLatin1(address) << u'.' + QString::fromLatin1(media) << QString();
    }
    // These endings could be run or opened as active content if they reached a file name, so the
    // expected extension is empty. The address and the id are kept, and the post is not skipped.
    for (const char *active : {"exe", "bat", "cmd", "sh", "html", "htm", "lnk", "php", "svg", "js", "hta", "scr"}) {
        const QByteArray address = QByteArray("https://img.example/x.") + active;
        QTest::addRow("the active extension .%s is left to the content type", active)
            << 0 << QByteArray(R"({"id":8,"file_url":")" + address + R"("})") << gel << u"8"_s
            << QString::fromLatin1(address) << QString() << QString();
    }
    plan("an active extension in capitals as well", 0, R"({"id":8,"file_url":"https://img.example/x.EXE"})", gel,
         "8", "https://img.example/x.EXE", "");
    // Only the part after the last dot is looked at: x.jpg.exe ends in exe, and the jpg before it
    // must not rescue the name.
    plan("a media name before an active extension counts for nothing", 0,
         R"({"id":8,"file_url":"https://img.example/x.jpg.exe"})", gel, "8", "https://img.example/x.jpg.exe", "");
    plan("no extension is left to the content type", 0, R"({"id":9,"file_url":"https://img.example/file"})", gel,
         "9", "https://img.example/file", "");
    // The last dot of the whole address lies in v1.2, so the search for an extension has to be
    // confined to the last piece of the path.
    plan("a dot in a folder name is no extension", 0, R"({"id":9,"file_url":"https://img.example/v1.2/file"})", gel,
         "9", "https://img.example/v1.2/file", "");
    plan("an implausible extension is left to the content type", 0,
         R"({"id":9,"file_url":"https://img.example/x.png%20evil"})", gel, "9", "https://img.example/x.png%20evil", "");

    // Two values change together here: the address becomes that of the rendition, and the
    // extension follows it to .webm instead of .zip.
    plan("a Danbooru animation fetches its playable rendition", 1,
         R"({"id":10,"file_url":"https://cdn.example/original/u.zip","large_file_url":"https://cdn.example/sample/u.webm"})",
         dan, "10", "https://cdn.example/sample/u.webm", ".webm");
    plan("an upper-case zip counts as well", 1,
         R"({"id":10,"file_url":"https://cdn.example/u.ZIP?x=1","large_file_url":"/data/sample/u.webm"})", dan, "10",
         "https://danbooru.donmai.us/data/sample/u.webm", ".webm");
    plan("a zip without a rendition is fetched as it is", 1,
         R"({"id":11,"file_url":"https://cdn.example/u.zip","large_file_url":""})", dan, "11",
         "https://cdn.example/u.zip", ".zip");
    // The swap is tied to the zip, not to the presence of a second address; otherwise still images
    // would be fetched as reduced samples.
    plan("a Danbooru still image keeps its original, not the sample", 1,
         R"({"id":12,"file_url":"https://cdn.example/original/x.png","large_file_url":"https://cdn.example/sample/x.jpg"})",
         dan, "12", "https://cdn.example/original/x.png", ".png");
    // The same pair of members has no effect for this family, so the swap must stay with
    // Danbooru's reader.
    plan("Gelbooru never swaps a zip", 0,
         R"({"id":13,"file_url":"https://img.example/u.zip","large_file_url":"https://img.example/u.webm"})", gel,
         "13", "https://img.example/u.zip", ".zip");

    plan("a site-relative address is taken on the board", 1,
         R"({"id":14,"file_url":"/data/original/ab/cd/x.png"})", u"https://safebooru.donmai.us"_s, "14",
         "https://safebooru.donmai.us/data/original/ab/cd/x.png", ".png");
    plan("a site-relative address ignores the board's path prefix", 1, R"({"id":14,"file_url":"/data/x.png"})",
         u"http://127.0.0.1:5000/booru"_s, "14", "http://127.0.0.1:5000/data/x.png", ".png");
    // Two leading slashes give a host but no scheme, so http is taken from the board.
    plan("a protocol-relative address keeps the board's scheme", 0, R"({"id":15,"file_url":"//img.example/x.png"})",
         u"http://127.0.0.1:5000"_s, "15", "http://img.example/x.png", ".png");

    plan("an id given as digits in a string", 0, R"({"id":"00123","file_url":"https://img.example/x.png"})", gel,
         "00123", "https://img.example/x.png", ".png");
    // This is the highest value of an unsigned 64-bit integer; reading it as signed or as a double
    // would change its digits.
    plan("the largest unsigned id", 0, R"({"id":18446744073709551615,"file_url":"https://img.example/x.png"})", gel,
         "18446744073709551615", "https://img.example/x.png", ".png");
    skip("a negative id", 0, R"({"id":-5,"file_url":"https://img.example/x.png"})", gel, "invalid id", "");
    skip("a fractional id", 0, R"({"id":1.5,"file_url":"https://img.example/x.png"})", gel, "invalid id", "");
    // The id becomes part of a file name, so a text with slashes and dots is refused as a whole
    // and not trimmed to its leading digits.
    skip("an id that climbs out of the folder", 0, R"({"id":"12/../x","file_url":"https://img.example/x.png"})",
         gel, "invalid id", "");
    skip("an id holding quotes", 0, R"({"id":"\"5\"","file_url":"https://img.example/x.png"})", gel, "invalid id", "");
    skip("an empty id", 0, R"({"id":"","file_url":"https://img.example/x.png"})", gel, "invalid id", "");
    skip("an id of other-script digits", 0, R"({"id":"١٢","file_url":"https://img.example/x.png"})", gel,
         "invalid id", "");
    skip("a missing id", 0, R"({"file_url":"https://img.example/x.png"})", gel, "invalid id", "");
    skip("a record that is not an object", 0, R"("https://img.example/x.png")", gel, "invalid id", "");

    skip("a missing file address", 1, R"({"id":1})", dan, "no file address");
    // The record is otherwise complete but has no file_url. Keeping the id lets the skipped post
    // still be identified.
    skip("a Danbooru post hidden from this account keeps its id", 1,
         R"({"id":6543210,"tag_string":"x","file_ext":"jpg","rating":"e"})", dan, "no file address", "6543210");
    // The id is kept as the text given, so 0042 does not become 42, even though the address is
    // refused.
    skip("an unsupported address keeps its id as well", 0, R"({"id":"0042","file_url":"ftp://img.example/x.png"})",
         gel, "unsupported address", "0042");
    skip("a null file address", 0, R"({"id":1,"file_url":null})", gel, "no file address");
    skip("an empty file address", 0, R"({"id":1,"file_url":""})", gel, "no file address");
    skip("a file address that is not a string", 0, R"({"id":1,"file_url":7})", gel, "no file address");

    // Without file_url the address is put together from the board's address, the folder images,
    // the directory and the image name, here 4067 and 0f1e2d.jpg.
    plan("a Gelbooru 0.2 post without file_url is fetched from the board's images", 0,
         R"({"id":20,"directory":"4067","image":"0f1e2d.jpg","hash":"0f1e2d"})", u"https://safe.example"_s, "20",
         "https://safe.example/images/4067/0f1e2d.jpg", ".jpg");
    // Slashes in the directory separate folders and are kept, whereas a slash in the image name is
    // refused further down.
    plan("a nested directory and a numeric one alike", 0, R"({"id":21,"directory":"ab/cd","image":"x.png"})", gel,
         "21", "https://gelbooru.com/images/ab/cd/x.png", ".png");
    // The directory may arrive as a JSON number; it is written out as text and gives the same path
    // as the string 4067.
    plan("a number as the directory", 0, R"({"id":22,"directory":4067,"image":"x.png"})", gel, "22",
         "https://gelbooru.com/images/4067/x.png", ".png");
    // The prefix /booru is kept here, unlike for a file_url with a leading slash, which starts at
    // the root of the host.
    plan("under the board's path prefix", 0, R"({"id":23,"directory":"1","image":"x.gif"})",
         u"http://127.0.0.1:5000/booru"_s, "23", "http://127.0.0.1:5000/booru/images/1/x.gif", ".gif");
    // Both members are plain names, not pieces of a URL, so ?, = and # are escaped. Left alone,
    // the ? would begin a query and cut the path short after x. The extension is still found
    // behind the last dot.
    plan("a query or fragment character stays part of the name", 0,
         R"({"id":24,"directory":"1","image":"x?a=b#c.png"})", gel, "24",
         "https://gelbooru.com/images/1/x%3Fa%3Db%23c.png", ".png");
    // The percent sign itself is escaped to %25. Taken as an existing escape, %2e%2e would turn
    // into two dots and climb out of the folder, and %2F would turn into a slash.
    plan("a percent sign is a percent sign", 0, R"({"id":25,"directory":"%2e%2e","image":"%2F.png"})", gel, "25",
         "https://gelbooru.com/images/%252e%252e/%252F.png", ".png");
    plan("file_url wins when both are given", 0,
         R"({"id":26,"file_url":"https://img.example/y.png","directory":"1","image":"x.png"})", gel, "26",
         "https://img.example/y.png", ".png");
    // Two dots as a piece of the path are refused, not resolved, so the address cannot leave the
    // images folder.
    skip("a directory that climbs out of the images", 0, R"({"id":1,"directory":"../../admin","image":"x.png"})",
         gel, "unsupported address");
    skip("an image name that climbs", 0, R"({"id":1,"directory":"1","image":".."})", gel, "unsupported address");
    skip("an image name with a slash", 0, R"({"id":1,"directory":"1","image":"../x.png"})", gel,
         "unsupported address");
    // The raw string holds two backslashes, which JSON reads as one.
    skip("an image name with a backslash", 0, R"({"id":1,"directory":"1","image":"..\\x.png"})", gel,
         "unsupported address");
    // Splitting 1//2 at its slashes gives an empty piece in the middle, and that is refused like a
    // piece made of dots.
    skip("an empty piece of the directory", 0, R"({"id":1,"directory":"1//2","image":"x.png"})", gel,
         "unsupported address");
    // The escapes are left to JSON, so the parsed name holds a real carriage return and line feed.
    skip("a control character in the image name", 0, R"({"id":1,"directory":"1","image":"x\r\n.png"})", gel,
         "unsupported address");
    skip("the images of a board without a usable address", 0, R"({"id":1,"directory":"1","image":"x.png"})",
         QString(), "unsupported address");
    // The reasons differ in meaning: with one of the two members absent there is no address to
    // judge, while the rows above have both and are refused for what they contain.
    skip("only a directory", 0, R"({"id":1,"directory":"1"})", gel, "no file address");
    skip("only an image", 0, R"({"id":1,"image":"x.png"})", gel, "no file address");
    skip("Danbooru takes no directory and image", 1, R"({"id":1,"directory":"1","image":"x.png"})", dan,
         "no file address");

    skip("a local file", 0, R"({"id":1,"file_url":"file:///etc/passwd"})", gel, "unsupported address");
    skip("a script", 0, R"({"id":1,"file_url":"javascript:alert(1)//x.png"})", gel, "unsupported address");
    skip("an FTP address", 0, R"({"id":1,"file_url":"ftp://img.example/x.png"})", gel, "unsupported address");
    // The comma and the slash in inline data are no obstacle to parsing it as a URL; it is refused
    // because its scheme is neither http nor https.
    skip("inline data", 0, R"({"id":1,"file_url":"data:image/png;base64,AAAA"})", gel, "unsupported address");
    skip("a bare relative name", 0, R"({"id":1,"file_url":"x.png"})", gel, "unsupported address");
    skip("an address without a host", 0, R"({"id":1,"file_url":"https:///x.png"})", gel, "unsupported address");
    skip("a relative address without a usable board address", 1, R"({"id":1,"file_url":"/data/x.png"})", QString(),
         "unsupported address");
    // The zip's own address would be acceptable, but the rendition takes its place before the
    // check, so the post is skipped.
    skip("a hostile rendition of an animation", 1,
         R"({"id":1,"file_url":"https://cdn.example/u.zip","large_file_url":"file:///etc/passwd"})", dan,
         "unsupported address");
}

void ReadPostTest::planPost()
{
    QFETCH(int, service);
    QFETCH(QByteArray, post);
    QFETCH(QString, base);
    QFETCH(QString, id);
    QFETCH(QString, address);
    QFETCH(QString, extension);
    QFETCH(QString, skip);

    // Strict mode leaves a malformed base invalid instead of repairing it, and a null base stays
    // invalid too.
    const Post plan = readPost(service, post, QUrl(base, QUrl::StrictMode));
    QCOMPARE(skipName(plan.skip), skip);
    QCOMPARE(plan.ok(), skip.isEmpty());
    // This comparison stands before the early return because skipped posts have an expected id as
    // well, empty when the id was refused.
    QCOMPARE(plan.idText, id);
    if (!plan.ok())
        return;
    QCOMPARE(QString::fromUtf8(plan.file.toEncoded()), address);
    QCOMPARE(plan.extension, extension);
}

void ReadPostTest::checksumAndOriginal_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("original");

    // The members come without braces so that rows can append more of them, each starting with a
    // comma. The helper below adds the braces, and a row may also pass a complete set of its own.
    const QByteArray file = R"("id":1,"file_url":"https://img.example/x.png")";
    const auto row = [&](const char *name, int service, const QByteArray &members, const char *md5, bool original) {
        QTest::newRow(name) << service << '{' + members + '}' << QString::fromLatin1(md5) << original;
    };
    row("Danbooru's md5", 1, file + R"(,"md5":"0123456789abcdef0123456789abcdef")",
        "0123456789abcdef0123456789abcdef", true);
    // A checksum is accepted in capitals but kept in lower case, so later comparisons need not
    // consider case.
    row("Gelbooru's md5, lower-cased", 0, file + R"(,"md5":"0123456789ABCDEF0123456789ABCDEF")",
        "0123456789abcdef0123456789abcdef", true);
    row("a Gelbooru 0.2 hash", 0, R"("id":1,"directory":"1","image":"x.png","hash":"ffffffffffffffffffffffffffffffff")",
        "ffffffffffffffffffffffffffffffff", true);
    // With both members present md5 wins; the hash is used only when there is no md5, as in the
    // row above.
    row("md5 before hash", 0,
        file + R"(,"md5":"00000000000000000000000000000000","hash":"ffffffffffffffffffffffffffffffff")",
        "00000000000000000000000000000000", true);
    row("Danbooru has no hash", 1, file + R"(,"hash":"ffffffffffffffffffffffffffffffff")", "", true);
    // Thirty-one digits are one too few. An unusable checksum is dropped, but the post itself must
    // stay fetchable, as the test checks first.
    row("a checksum one digit short", 0, file + R"(,"md5":"0123456789abcdef0123456789abcde")", "", true);
    row("a checksum with a letter beyond f", 0, file + R"(,"md5":"0123456789abcdef0123456789abcdeg")", "", true);
    row("a checksum that climbs", 0, file + R"(,"md5":"../../../../../../../../../../x")", "", true);
    // The number has 32 digits, so it would pass for a checksum as text; it is refused because the
    // member has to be a string.
    row("a checksum that is a number", 0, file + R"(,"md5":12345678901234567890123456789012)", "", true);
    row("no checksum", 0, file, "", true);
    // The md5 is kept although the file is now the webm, so a reader of the checksum has to look
    // at isOriginal as well before comparing it with the download.
    row("a Danbooru animation's rendition is not the original", 1,
        R"("id":1,"file_url":"https://cdn.example/u.zip","large_file_url":"https://cdn.example/u.webm",)"
        R"("md5":"0123456789abcdef0123456789abcdef")",
        "0123456789abcdef0123456789abcdef", false);
    // Being a zip does not decide the matter: without a swap the file fetched is the original.
    row("a Danbooru animation without a rendition is its original", 1,
        R"("id":1,"file_url":"https://cdn.example/u.zip","md5":"0123456789abcdef0123456789abcdef")",
        "0123456789abcdef0123456789abcdef", true);
    row("a Danbooru still image is its original despite its sample", 1,
        R"("id":1,"file_url":"https://cdn.example/x.png","large_file_url":"https://cdn.example/s.jpg")", "", true);
}

void ReadPostTest::checksumAndOriginal()
{
    QFETCH(int, service);
    QFETCH(QByteArray, post);
    QFETCH(QString, md5);
    QFETCH(bool, original);
    // The board's address matters only for the row with directory and image, where the file's
    // address is built on it; the other rows give absolute addresses.
    const Post plan = readPost(service, post, QUrl(u"https://board.example"_s));
    QVERIFY(plan.ok());
    QCOMPARE(QString::fromLatin1(plan.checksum.hex), md5);
    // Kind and digits have to agree: an empty text goes with None, and 32 digits go with Md5.
    QCOMPARE(plan.checksum.kind, md5.isEmpty() ? ChecksumKind::None : ChecksumKind::Md5);
    QCOMPARE(plan.isOriginal, original);
}

void ReadPostTest::postFileName()
{
    // The single digit is padded to a width of two, a space separates it from the id, and the
    // extension brings its own dot. The second case shows that an empty extension leaves no
    // trailing dot.
    QCOMPARE(postfilename::make(4, u"123456"_s, u".png"_s), u" 4 123456.png"_s);
    QCOMPARE(postfilename::make(0, u"5"_s, QString()), u" 0 5"_s);
}

void ReadPostTest::extensionForContentType_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("extension");

    QTest::newRow("JPEG") << QByteArray("image/jpeg") << u".jpg"_s;
    QTest::newRow("PNG") << QByteArray("image/png") << u".png"_s;
    QTest::newRow("GIF") << QByteArray("image/gif") << u".gif"_s;
    QTest::newRow("WebP") << QByteArray("image/webp") << u".webp"_s;
    QTest::newRow("MP4") << QByteArray("video/mp4") << u".mp4"_s;
    QTest::newRow("WebM") << QByteArray("video/webm") << u".webm"_s;
    QTest::newRow("AVIF") << QByteArray("image/avif") << u".avif"_s;
    QTest::newRow("JPEG XL") << QByteArray("image/jxl") << u".jxl"_s;
    QTest::newRow("animated PNG") << QByteArray("image/apng") << u".apng"_s;
    // A format may have more than one registered or customary type, and each name has to be listed
    // to be recognised.
    QTest::newRow("BMP by its older name") << QByteArray("image/x-ms-bmp") << u".bmp"_s;
    QTest::newRow("QuickTime") << QByteArray("video/quicktime") << u".mov"_s;
    QTest::newRow("Matroska") << QByteArray("video/x-matroska") << u".mkv"_s;
    QTest::newRow("AVI") << QByteArray("video/x-msvideo") << u".avi"_s;
    QTest::newRow("an ugoira zip") << QByteArray("application/zip") << u".zip"_s;
    QTest::newRow("parameters and case are ignored") << QByteArray(" Image/JPEG ; charset=binary") << u".jpg"_s;
    QTest::newRow("anything else is binary") << QByteArray("text/html; charset=utf-8") << u".bin"_s;
    // The prefix image/ is not enough to earn an extension: this one gets .bin like the programs
    // and scripts below.
    QTest::newRow("SVG, an image that runs scripts, is binary") << QByteArray("image/svg+xml") << u".bin"_s;
    QTest::newRow("a Windows program is binary") << QByteArray("application/x-msdownload") << u".bin"_s;
    QTest::newRow("a shell script is binary") << QByteArray("application/x-sh") << u".bin"_s;
    QTest::newRow("Flash is binary") << QByteArray("application/x-shockwave-flash") << u".bin"_s;
    // The type is compared as a whole, so image/pngx must not pass as image/png.
    QTest::newRow("a type that only starts like an image is binary") << QByteArray("image/pngx") << u".bin"_s;
    QTest::newRow("no type is binary") << QByteArray() << u".bin"_s;
}

void ReadPostTest::extensionForContentType()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, extension);
    // The qualification is needed because the plain name would find this slot, which takes no
    // argument.
    QCOMPARE(kestrelpix::extensionForContentType(type), extension);
}

// No window system is needed to run these checks. The generated moc code is included below because
// the class with Q_OBJECT lives in this source file and not in a header.
QTEST_GUILESS_MAIN(ReadPostTest)
#include "tst_readpost.moc"
