#include "engine/curlmulti.h"

#include "testboardthread.h"

#include <QTest>
#include <QTimer>

#include <optional>

using namespace kestrelpix;
using namespace kestrelpix::testing;

namespace {

// One handle whose write callback pauses on its first bytes, wakes the multi
// a moment later, and then takes or
// refuses the bytes libcurl held back, as a file sink does when its block
// was written or went bad in the meantime.
class PausingClient : public CurlClient
{
public:
    PausingClient(CurlMulti &multi, const QString &url, bool refuseAfterPause)
        : m_multi(multi)
        , m_easy(multi.takeHandle())
        , m_refuseAfterPause(refuseAfterPause)
    {
        m_url = url.toUtf8();
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(m_easy, CURLOPT_PRIVATE, static_cast<CurlClient *>(this));
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &PausingClient::onWrite);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, 30L);
        m_multi.start(m_easy);
    }

    ~PausingClient() { m_multi.giveBack(m_easy); }

    void curlDone(CURLcode code) override
    {
        m_done = code;
        m_multi.giveBack(m_easy);
        m_easy = nullptr;
    }

    std::optional<CURLcode> done() const { return m_done; }
    qint64 bytes() const { return m_bytes; }

private:
    static size_t onWrite(char *, size_t size, size_t count, void *self)
    {
        return static_cast<PausingClient *>(self)->write(size * count);
    }

    size_t write(size_t size)
    {
        if (!m_paused) {
            m_paused = true;
            m_multi.pausing(m_easy);
            QTimer::singleShot(20, [wake = m_multi.wakeUp()] { wake(); });
            return CURL_WRITEFUNC_PAUSE;
        }
        if (m_refuseAfterPause)
            return 0;
        m_bytes += qint64(size);
        return size;
    }

    CurlMulti &m_multi;
    CURL *m_easy;
    QByteArray m_url;
    const bool m_refuseAfterPause;
    bool m_paused = false;
    qint64 m_bytes = 0;
    std::optional<CURLcode> m_done;
};

} // namespace

class TestCurlMulti : public QObject
{
    Q_OBJECT

private slots:
    void aPausedTransferEndsWhateverItsClientDoesOnResuming_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("bytes taken after the pause complete the file") << false;
        QTest::newRow("bytes refused after the pause fail the transfer") << true;
    }

    void aPausedTransferEndsWhateverItsClientDoesOnResuming()
    {
        QFETCH(bool, refuse);
        TestBoardThread board;
        CurlMulti multi;
        // A body small enough to arrive whole before the pause: nothing is
        // left on the socket to read after the refusal.
        PausingClient client(multi, board.fileUrl(7, QStringLiteral("size=1000")), refuse);
        QTRY_VERIFY_WITH_TIMEOUT(client.done().has_value(), 10000);
        if (refuse) {
            QCOMPARE(*client.done(), CURLE_WRITE_ERROR);
        } else {
            QCOMPARE(*client.done(), CURLE_OK);
            QCOMPARE(client.bytes(), 1000);
        }
    }
};

QTEST_GUILESS_MAIN(TestCurlMulti)
#include "tst_curlmulti.moc"
