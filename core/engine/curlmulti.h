#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kestrelpix {

// What CurlMulti tells when one of its easy handles has ended. The handle's
// CURLOPT_PRIVATE must point to the client.
class CurlClient
{
public:
    // Called from the event loop, never from inside libcurl: the client may
    // remove the handle, start others and even be deleted in here.
    virtual void curlDone(CURLcode code) = 0;
    // Whether a handle the client paused may take bytes again. Asked from
    // the event loop after a wake-up.
    virtual bool curlMayResume() { return true; }

protected:
    ~CurlClient() = default;
};

// libcurl's multi interface driven by this thread's Qt event loop: socket
// notifiers for the sockets libcurl watches and one single-shot timer for
// its time-outs. No thread of its own. Also keeps a pool of easy handles, so
// that their buffers and TLS sessions are reused, and one share object for
// DNS answers and TLS sessions between them.
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    explicit CurlMulti(QObject *parent = nullptr);
    ~CurlMulti() override; // every handle must have been given back

    // A handle in its default state, from the pool or new; nullptr if
    // libcurl cannot make one.
    CURL *takeHandle();
    // Stops the handle if it runs and puts it back into the pool.
    void giveBack(CURL *easy);

    bool start(CURL *easy);

    // The client's write callback is returning CURL_WRITEFUNC_PAUSE for
    // this handle; it is offered to resume after the next wake-up.
    void pausing(CURL *easy);
    // A wake-up that may be called from any thread, even after this object
    // is gone (it then does nothing). Paused handles whose clients may
    // resume are resumed on this object's thread.
    std::function<void()> wakeUp() const;

private:
    class SocketWatch;
    // Lets other threads reach this object for as long as it lives.
    struct WakeChannel {
        std::mutex mutex;
        CurlMulti *multi = nullptr;
        std::atomic<bool> posted = false;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *watch);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void act(curl_socket_t socket, int events);
    void deliverFinished();
    void resumePaused();

    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;
    std::vector<CURL *> m_pool;
    std::vector<CURL *> m_paused;
    // Watches libcurl no longer wants, by socket: a connection kept for the
    // next request is taken off the watch list after each transfer and put
    // back on it for the next; two notifiers made anew for every file cost
    // a few percent of the event loop's work on small files.
    std::unordered_map<curl_socket_t, SocketWatch *> m_idleWatches;
    std::shared_ptr<WakeChannel> m_wake = std::make_shared<WakeChannel>();
    bool m_acting = false;
};

} // namespace kestrelpix
