/*
 * Checks the two decisions of RetryPolicy as plain calls, with no network and no waiting: whether
 * a failure is tried again, and how long to wait before that. Each has a table of rows and one
 * test function that sets the policy up and compares the answer.
 */
#include "engine/retrypolicy.h"

#include <QTest>

using namespace kestrelpix;

class TestRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void whatIsTriedAgain_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        // The kind travels as an int, so the enum needs no registration with Qt's meta types; the
        // test casts it back.
        const auto row = [](const char *name, FailureKind kind, int status, bool retried) {
            QTest::newRow(name) << int(kind) << status << retried;
        };
        row("a broken connection", FailureKind::Network, 0, true);
        row("silence for the time-out", FailureKind::TimedOut, 0, true);
        row("a drip below the minimum speed", FailureKind::TooSlow, 0, true);
        row("a body cut short", FailureKind::Incomplete, 0, true);
        row("bytes that do not match the checksum", FailureKind::ChecksumMismatch, 0, true);
        // For HTTP errors the kind does not settle it, the status does: 429 and 503 are retried,
        // 404 and 403 are not.
        row("too many requests", FailureKind::HttpStatus, 429, true);
        row("a server error", FailureKind::HttpStatus, 503, true);
        row("not found", FailureKind::HttpStatus, 404, false);
        row("forbidden", FailureKind::HttpStatus, 403, false);
        row("a certificate that is not trusted", FailureKind::Tls, 0, false);
        row("a web page instead of the file", FailureKind::WebPage, 0, false);
        row("compressed data that cannot be unpacked", FailureKind::BadEncoding, 0, false);
        row("a folder that cannot be written", FailureKind::NotWritable, 0, false);
        row("a listing redirected off the board", FailureKind::RedirectRefused, 0, false);
        row("a listing past its cap", FailureKind::TooLarge, 0, false);
    }

    void whatIsTriedAgain()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, retried);
        RetryPolicy policy;
        // Two retries allow three tries in all, so the answer may be yes after tries 1 and 2 but
        // not after 3.
        policy.retries = 2;
        const Failure failure{FailureKind(kind), status, {}, {}};
        QCOMPARE(policy.shouldRetry(failure, 1), retried);
        QCOMPARE(policy.shouldRetry(failure, 2), retried);
        QVERIFY(!policy.shouldRetry(failure, 3)); // the tries are used up
    }

    void howLongToWait_data()
    {
        QTest::addColumn<int>("triesSoFar");
        QTest::addColumn<qlonglong>("retryAfterSeconds");
        QTest::addColumn<int>("delayMs");
        // Zero seconds stands for no Retry-After. The LL suffix matters, as a value must have
        // exactly its column's type.
        QTest::newRow("the first retry waits the base delay") << 1 << 0LL << 500;
        // 500 ms doubled twice gives 2000.
        QTest::newRow("each further retry waits twice as long") << 3 << 0LL << 2000;
        // Eleven doublings of 500 ms would give 1,024,000, which is cut to 120,000.
        QTest::newRow("doubling stops at two minutes") << 12 << 0LL << 120000;
        QTest::newRow("the server's Retry-After wins") << 1 << 7LL << 7000;
        QTest::newRow("a Retry-After far ahead is cut to two minutes") << 1 << 86400LL << 120000;
        // After two tries the doubled base delay of 1000 ms applies, and the negative value takes
        // nothing off it.
        QTest::newRow("a Retry-After in the past is no wait of its own") << 2 << -30LL << 1000;
    }

    void howLongToWait()
    {
        QFETCH(int, triesSoFar);
        QFETCH(qlonglong, retryAfterSeconds);
        QFETCH(int, delayMs);
        RetryPolicy policy;
        policy.baseDelayMs = 500;
        QCOMPARE(policy.delayMs(triesSoFar, retryAfterSeconds), delayMs);
    }
};

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
