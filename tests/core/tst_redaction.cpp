#include <QTest>

#include "board/redaction.h"
#include "testboards.h"

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class RedactionTest : public QObject
{
    Q_OBJECT

private slots:
    void removesEverySecret_data();
    void removesEverySecret();
};

namespace {

// The board a text came from, with its account.
Board withAccount(const QString &family)
{
    return family == u"danbooru" ? testing::builtInBoard(family, {}, {u"kestrel"_s, u"d4nKey"_s})
                                 : testing::builtInBoard(family, {}, {u"4711"_s, u"g3lKey+with/slash"_s});
}

} // namespace

void RedactionTest::removesEverySecret_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a Gelbooru message that echoes the request")
        << u"gelbooru"_s
        << u"Invalid request index.php?page=dapi&api_key=g3lKey+with/slash&user_id=4711&tags=x"_s
        << u"Invalid request index.php?page=dapi&api_key=***&user_id=***&tags=x"_s;
    QTest::newRow("the key percent-encoded in an echoed address")
        << u"gelbooru"_s
        << u"GET /?key=g3lKey%2Bwith%2Fslash"_s << u"GET /?key=***"_s;
    QTest::newRow("a Danbooru page that echoes the Authorization header")
        << u"danbooru"_s
        << u"Authorization: Basic a2VzdHJlbDpkNG5LZXk="_s << u"Authorization: Basic ***"_s;
    QTest::newRow("the base64 credentials without the word Basic")
        << u"danbooru"_s
        << u"token a2VzdHJlbDpkNG5LZXk= refused"_s << u"token *** refused"_s;
    QTest::newRow("login:key in plain")
        << u"danbooru"_s
        << u"user kestrel:d4nKey is banned"_s << u"user *** is banned"_s;
    QTest::newRow("a key on its own")
        << u"danbooru"_s
        << u"key d4nKey expired"_s << u"key *** expired"_s;
    QTest::newRow("the user id as a whole number only")
        << u"gelbooru"_s
        << u"user 4711 unknown (HTTP 47110)"_s << u"user *** unknown (HTTP 47110)"_s;
    QTest::newRow("keys nobody configured are hidden by their parameter name")
        << u"gelbooru"_s
        << u"?login=someone&api_key=zzz&password_hash=1&user_id=9&key=k"_s
        << u"?login=***&api_key=***&password_hash=***&user_id=***&key=***"_s;
    QTest::newRow("a token header nobody configured")
        << u"danbooru"_s
        << u"Authorization: Token Zm9vOmJhcg== refused"_s << u"Authorization: Token *** refused"_s;
    QTest::newRow("a parameter with an encoded equals sign")
        << u"gelbooru"_s
        << u"api_key%3Dzzz"_s << u"api_key%3D***"_s;
    QTest::newRow("text without secrets is left alone")
        << u"danbooru"_s
        << u"Tag limit exceeded: 2 tags at most"_s << u"Tag limit exceeded: 2 tags at most"_s;
}

void RedactionTest::removesEverySecret()
{
    QFETCH(QString, family);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(redactSecrets(text, withAccount(family)), expected);
}

QTEST_APPLESS_MAIN(RedactionTest)
#include "tst_redaction.moc"
