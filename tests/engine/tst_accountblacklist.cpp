/*
 * Fetches the blacklist that a board keeps for an account, from a test server running in its own
 * thread, and follows it into the local lists. AccountBlacklistFetch reports through its finished
 * signal either rules as text or a failure. The first test hands the rules to Blacklists, saves
 * them and reads them back from the settings file. The others cover refused accounts, secrets
 * echoed by the board, malformed or oversized replies, and boards that must not be asked at all.
 */
#include "board/boardfamilies.h"
#include "engine/accountblacklist.h"
#include "engine/failure.h"
#include "search/blacklists.h"
#include "testboardthread.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kestrelpix;
using namespace Qt::StringLiterals;
using kestrelpix::testing::TestBoardOptions;
using kestrelpix::testing::TestBoardThread;

namespace {

// Takes a built-in board, so its family and adapter are the real ones, and changes just the host
// and the account. The name has to be one of the known boards, because the search result is
// dereferenced directly.
Board knownBoard(const QString &name, const QString &host, const BoardAccount &account)
{
    const std::vector<Board> known = knownBoards();
    const auto found = std::find_if(known.cbegin(), known.cend(), [&](const Board &board) { return board.isNamed(name); });
    Board board = *found;
    board.host = host;
    board.account = account;
    return board;
}

AccountBlacklist fetch(const Board &board)
{
    AccountBlacklistFetch fetcher;
    // The spy has to be connected before start(). wait() then runs the event loop and counts only
    // signals that arrive during it, so even a refusal that sends nothing must be signalled later
    // and not from inside start().
    QSignalSpy finished(&fetcher, &AccountBlacklistFetch::finished);
    fetcher.start(board, 10);
    if (!finished.wait(15000))
        return {};
    // The first argument of the first signal, copied out before the spy and the fetcher go away.
    return finished.first().first().value<AccountBlacklist>();
}

} // namespace

class AccountBlacklistTest : public QObject
{
    Q_OBJECT

private slots:
    // What a board keeps for the account reaches the board's own list in the
    // settings: new rules added once, broken lines told and left out, the
    // rules already there (in any word order) not written twice.
    void theBoardsRulesJoinItsBlacklist_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<bool>("postsJsonAsE621");
        QTest::addColumn<QString>("recordPath");
        QTest::newRow("Danbooru sends the profile") << u"danbooru"_s << false << u"/profile.json"_s;
        // The login is part of the path here, so its space has to be sent as %20.
        QTest::newRow("e621 sends the user record of the login") << u"e621"_s << true << u"/users/me%20too.json"_s;
    }

    void theBoardsRulesJoinItsBlacklist()
    {
        QFETCH(QString, board);
        QFETCH(bool, postsJsonAsE621);
        QFETCH(QString, recordPath);

        TestBoardOptions options;
        options.postsJsonAsE621 = postsJsonAsE621;
        // Login and key joined by a colon; they match the BoardAccount used for the fetch below.
        options.account = u"me too:key-5e1f"_s;
        options.accountBlacklist = u"guro\r\nenglish comic\nrating:x\n~spoilers ~leak score:<-5\nguro\n\n"
                                   u"*_(cosplay)\n"_s;
        TestBoardThread server(options);
        QVERIFY(server.isListening());

        const AccountBlacklist sent = fetch(knownBoard(board, server.baseUrl(), BoardAccount{u"me too"_s, u"key-5e1f"_s}));
        QVERIFY2(sent.ok(), qPrintable(describeFailure(sent.failure.value_or(Failure{}))));
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, recordPath);

        QTemporaryDir dir;
        const QString settings = dir.filePath(u"kestrelpix.ini"_s);
        Blacklists kept(settings);
        // An empty board name selects the list that applies to every board. Its rule differs from
        // the board's "english comic" in case as well as in word order.
        kept.setText({}, u"Comic English\n"_s);
        // There is no line break at the end, so the import has to add one; otherwise the first new
        // rule would join up as "feetguro".
        kept.setText(board, u"feet"_s);
        const BlacklistImport imported = kept.importRules(board, sent.rules);
        QCOMPARE(imported.added, (QStringList{u"guro"_s, u"~spoilers ~leak score:<-5"_s, u"*_(cosplay)"_s}));
        QCOMPARE(imported.alreadyThere, 2); // "english comic" for every board, "guro" twice
        QCOMPARE(imported.refused.size(), 1);
        // Lines are counted from 1 in the text the board sent, so a person can find the broken one
        // there.
        QCOMPARE(imported.refused.first().line, 3);
        QVERIFY2(imported.refused.first().describe().contains(u"rating:x"_s), qPrintable(imported.refused.first().describe()));
        QCOMPARE(kept.save(), QString());

        // A second object on the same file shows that the rules were really written, since it
        // shares no memory with the first.
        Blacklists reread(settings);
        QCOMPARE(reread.load(), QString());
        QCOMPARE(reread.text(board), u"feet\nguro\n~spoilers ~leak score:<-5\n*_(cosplay)\n"_s);
        QCOMPARE(reread.text(), u"Comic English\n"_s);
        QVERIFY(reread.filterFor(board).ok());
        // Importing again adds nothing.
        QVERIFY(reread.importRules(board, sent.rules).added.isEmpty());
    }

    // Words for a person come from the failure's kind; a secret the board
    // echoes never reaches them, nor the rules.
    void whatCannotBeImported_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("keepsOne");
        QTest::addColumn<QString>("kept");
        // 0 means that the fetch succeeds; any other value is the HTTP status expected in the
        // failure.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("rules");
        QTest::newRow("a wrong key is refused") << u"wrong-key-77"_s << true << u"x"_s << 401 << QString();
        QTest::newRow("an account that keeps none adds nothing") << u"key-5e1f"_s << false << QString() << 0 << QString();
        // Both places are masked, the one after "api_key=" and the one that stands alone on its
        // line.
        QTest::newRow("a key echoed in the rules is taken out")
            << u"key-5e1f"_s << true << u"api_key=key-5e1f\nkey-5e1f"_s << 0 << u"api_key=***\n***"_s;
    }

    void whatCannotBeImported()
    {
        QFETCH(QString, key);
        QFETCH(bool, keepsOne);
        QFETCH(QString, kept);
        QFETCH(int, status);
        QFETCH(QString, rules);

        TestBoardOptions options;
        options.account = u"tester:key-5e1f"_s;
        // When the option stays unset the account keeps no blacklist, which is not the same as
        // keeping an empty one. The fetch must still succeed, with empty rules.
        if (keepsOne)
            options.accountBlacklist = kept;
        TestBoardThread server(options);
        const AccountBlacklist sent = fetch(knownBoard(u"danbooru"_s, server.baseUrl(), BoardAccount{u"tester"_s, key}));
        if (status == 0) {
            QVERIFY(sent.ok());
            QCOMPARE(sent.rules, rules);
            return;
        }
        QVERIFY(!sent.ok());
        QCOMPARE(sent.failure->kind, FailureKind::BoardRefused);
        QCOMPARE(sent.failure->httpStatus, status);
        QVERIFY(isAccountRefusal(*sent.failure));
        // The text shown to a person must not repeat the key that was tried, even when the refusal
        // is about that key.
        QVERIFY(!describeFailure(*sent.failure).contains(key));
    }

    // A reply that is no account record, or far too large, is refused
    // whole, within the bounds listings are read in.
    void aHostileReplyIsRefused_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        // A parser that recurses once per bracket could exhaust the stack on this input, so the
        // depth has to be limited before that.
        QTest::newRow("nested past any record") << QByteArray(100000, '[') << int(FailureKind::BadListing);
        QTest::newRow("a list instead of a record") << QByteArray("[{\"blacklisted_tags\":\"a\"}]") << int(FailureKind::BadListing);
        QTest::newRow("rules that are no text") << QByteArray("{\"blacklisted_tags\":[\"a\"]}") << int(FailureKind::BadListing);
        // This is well-formed JSON of twice the permitted size, so it is the size that decides,
        // and the failure is TooLarge rather than BadListing.
        QTest::newRow("larger than any blacklist")
            << "{\"blacklisted_tags\":\"" + QByteArray(2 * AccountBlacklistFetch::maxReplyBytes, 'a') + "\"}"
            << int(FailureKind::TooLarge);
    }

    void aHostileReplyIsRefused()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        TestBoardOptions options;
        options.accountRecordReply = reply;
        TestBoardThread server(options);
        const AccountBlacklist sent = fetch(knownBoard(u"danbooru"_s, server.baseUrl(), BoardAccount{u"tester"_s, u"key"_s}));
        QVERIFY(!sent.ok());
        QCOMPARE(int(sent.failure->kind), kind);
        QVERIFY(sent.rules.isEmpty());
    }

    // Nothing is sent for a board without an account, nor to a family
    // that keeps no blacklist.
    void notAskedWithoutAPlace()
    {
        TestBoardOptions options;
        options.account = u"tester:key"_s;
        TestBoardThread server(options);
        const AccountBlacklist unasked = fetch(knownBoard(u"danbooru"_s, server.baseUrl(), BoardAccount{}));
        QCOMPARE(unasked.failure.value_or(Failure{}).kind, FailureKind::BadSettings);
        // An account is given on purpose: the refusal then comes from the family keeping no
        // blacklist, not from a missing login.
        const Board gelbooru = knownBoard(u"gelbooru"_s, server.baseUrl(), BoardAccount{u"1"_s, u"key"_s});
        QVERIFY(!gelbooru.adapter().keepsAccountBlacklist());
        QCOMPARE(fetch(gelbooru).failure.value_or(Failure{}).kind, FailureKind::BadSettings);
        // Checked after both fetches, so it covers the board without an account and the family
        // without a blacklist.
        QVERIFY(server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AccountBlacklistTest)
#include "tst_accountblacklist.moc"
