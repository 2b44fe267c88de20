#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "engine/curlmulti.h"
#include "engine/retrypolicy.h"
#include "engine/transferrequest.h"
#include "engine/transferresult.h"

class QTimer;

namespace kestrelpix {

class FileSink;

// One request from first hop to result: runs each redirect hop and each try
// as one libcurl transfer, follows redirects by hand (so each hop gets a
// fresh time-out and is checked before it is asked for), retries through its
// RetryPolicy and ends with one TransferResult. Deleting it aborts it and
// removes its temporary file; so aborting is deleting.
//
// It does not start hops on its own: whoever owns it decides when a hop may
// run (a file waits for room in its host's queue) and calls startHop().
class Transfer final : private CurlClient
{
public:
    class Listener
    {
    public:
        // More of a file's body has arrived (fileBytes() says how much in
        // all). Called from inside libcurl: start or stop nothing.
        virtual void fileGrew(Transfer &) {}
        // A hop has ended and holds no connection any more.
        virtual void hopEnded(Transfer &) {}
        // The transfer wants its next hop (a redirect or a retry).
        virtual void readyForHop(Transfer &transfer) = 0;
        // The end. The transfer must not be deleted in here (this may be
        // its own timer's signal), only once control is back in the event loop.
        virtual void transferFinished(Transfer &transfer, const TransferResult &result) = 0;

    protected:
        ~Listener() = default;
    };

    Transfer(TransferRequest request, RetryPolicy policy, CurlMulti &curl, Listener &listener);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    const TransferRequest &request() const { return m_request; }
    // "scheme://host:port" of the next hop's address, as libcurl reads it.
    QString hostKey() const;
    bool isRunning() const { return m_easy != nullptr; }
    // The bytes of a file's body taken in by the try under way; 0 once a try
    // has failed, so that a count of them never goes back on itself.
    qint64 fileBytes() const { return m_fileBytes; }

    void startHop();

    static constexpr int maxRedirects = 10;
    // Below this many bytes a second for the whole time-out, a transfer is
    // too slow to ever end and is abandoned (then retried).
    static constexpr long minimumBytesPerSecond = 1024;

private:
    static size_t onWrite(char *data, size_t size, size_t count, void *self);
    size_t write(const char *data, size_t size);
    bool setUpHop();
    bool unpacksTooFar(qint64 more) const;
    void curlDone(CURLcode code) override;
    bool curlMayResume() override;
    std::optional<Failure> failureOf(CURLcode code) const;
    std::optional<Failure> takeRedirect(const char *location);
    void retryOrFinish(std::optional<Failure> failure, long long retryAfterSeconds, TransferResult result);
    void afterDelay(int ms, std::optional<Failure> failure);
    void delayOver();

    TransferRequest m_request;
    RetryPolicy m_policy;
    CurlMulti &m_curl;
    Listener &m_listener;

    QByteArray m_address; // the next hop's, exactly as libcurl gets it
    int m_redirects = 0;
    int m_tries = 0;
    std::unique_ptr<QTimer> m_delay;
    std::optional<Failure> m_pending; // delivered when m_delay fires

    // The running hop.
    CURL *m_easy = nullptr;
    // The request's header lines as libcurl holds them, for the life of the
    // transfer: the handle refers to them until it is given back.
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> m_headers{nullptr, curl_slist_free_all};
    long m_status = 0;
    bool m_compressed = false; // sent with a Content-Encoding, unpacked by libcurl
    bool m_mayPause = false;   // the protocol holds a paused transfer's bytes back in the socket
    QByteArray m_body;
    std::unique_ptr<FileSink> m_sink;
    std::optional<Failure> m_ownFailure;
    qint64 m_tryBytes = 0;
    qint64 m_fileBytes = 0;
    std::chrono::steady_clock::time_point m_lastData;
    char m_error[CURL_ERROR_SIZE] = {};
};

} // namespace kestrelpix
