#include "engine/curlmulti.h"

#include <QSocketNotifier>

#include <algorithm>
#include <mutex>

namespace kestrelpix {

namespace {

// A handful more than the most transfers that run at once (jobs and two
// listings a batch); more would only hold memory.
constexpr std::size_t maxPooledHandles = 40;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The notifiers of one socket libcurl asked us to watch.
class CurlMulti::SocketWatch : public QObject
{
public:
    SocketWatch(CurlMulti *multi, curl_socket_t socket)
        : QObject(multi)
        , m_read(qintptr(socket), QSocketNotifier::Read, this)
        , m_write(qintptr(socket), QSocketNotifier::Write, this)
    {
        connect(&m_read, &QSocketNotifier::activated, multi,
                [multi, socket] { multi->act(socket, CURL_CSELECT_IN); });
        connect(&m_write, &QSocketNotifier::activated, multi,
                [multi, socket] { multi->act(socket, CURL_CSELECT_OUT); });
    }

    void watch(int what)
    {
        m_read.setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        m_write.setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    }

private:
    QSocketNotifier m_read;
    QSocketNotifier m_write;
};

CurlMulti::CurlMulti(QObject *parent)
    : QObject(parent)
{
    initialiseCurlOnce();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));

    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_wake->multi = this;
}

CurlMulti::~CurlMulti()
{
    {
        const std::lock_guard lock(m_wake->mutex);
        m_wake->multi = nullptr;
    }
    for (CURL *easy : m_pool)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
    curl_share_cleanup(m_share);
}

CURL *CurlMulti::takeHandle()
{
    if (m_pool.empty()) {
        CURL *easy = curl_easy_init();
        if (easy)
            curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        return easy;
    }
    CURL *easy = m_pool.back();
    m_pool.pop_back();
    return easy;
}

void CurlMulti::giveBack(CURL *easy)
{
    if (!easy)
        return;
    m_paused.erase(std::remove(m_paused.begin(), m_paused.end(), easy), m_paused.end());
    curl_multi_remove_handle(m_multi, easy);
    if (m_pool.size() >= maxPooledHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // A reset keeps the connections and TLS sessions, which is the point.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    m_pool.push_back(easy);
}

bool CurlMulti::start(CURL *easy)
{
    return curl_multi_add_handle(m_multi, easy) == CURLM_OK;
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *watch)
{
    auto *multi = static_cast<CurlMulti *>(self);
    auto *socketWatch = static_cast<SocketWatch *>(watch);
    if (what == CURL_POLL_REMOVE) {
        if (socketWatch) {
            // Possibly inside one of its own notifiers' signals: quiet now,
            // kept for the next socket of that number. Disabled notifiers
            // watch nothing, even once the socket is closed.
            socketWatch->watch(CURL_POLL_NONE);
            curl_multi_assign(multi->m_multi, socket, nullptr);
            if (!multi->m_idleWatches.try_emplace(socket, socketWatch).second)
                socketWatch->deleteLater();
        }
        return 0;
    }
    if (!socketWatch) {
        if (const auto idle = multi->m_idleWatches.find(socket); idle != multi->m_idleWatches.end()) {
            socketWatch = idle->second;
            multi->m_idleWatches.erase(idle);
        } else {
            socketWatch = new SocketWatch(multi, socket);
        }
        curl_multi_assign(multi->m_multi, socket, socketWatch);
    }
    socketWatch->watch(what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    // A nested event loop in a listener must not drive libcurl recursively;
    // whatever it noticed is picked up right after.
    if (m_acting) {
        m_timer.start(0);
        return;
    }
    m_acting = true;
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    m_acting = false;
    if (socket == CURL_SOCKET_TIMEOUT && !m_paused.empty())
        resumePaused();
    deliverFinished();
}

void CurlMulti::pausing(CURL *easy)
{
    if (std::find(m_paused.begin(), m_paused.end(), easy) == m_paused.end())
        m_paused.push_back(easy);
}

std::function<void()> CurlMulti::wakeUp() const
{
    return [channel = m_wake] {
        // One wake-up waiting in the event loop is enough for any number.
        if (channel->posted.exchange(true))
            return;
        const std::lock_guard lock(channel->mutex);
        if (channel->multi)
            QMetaObject::invokeMethod(channel->multi, &CurlMulti::resumePaused, Qt::QueuedConnection);
    };
}

void CurlMulti::resumePaused()
{
    m_wake->posted = false;
    if (m_acting) {
        m_timer.start(0); // resumed from act() once libcurl is out of its loop
        return;
    }
    // Resuming hands the bytes held back to the client at once, and it may
    // pause again, so the list is taken first.
    std::vector<CURL *> paused;
    paused.swap(m_paused);
    for (CURL *easy : paused) {
        void *client = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &client);
        if (client && !static_cast<CurlClient *>(client)->curlMayResume()) {
            pausing(easy);
            continue;
        }
        m_acting = true;
        const CURLcode code = curl_easy_pause(easy, CURLPAUSE_CONT);
        m_acting = false;
        // The bytes held back reach the client inside that call. When the
        // client refuses them (a file gone bad, a body that unpacks too
        // far), libcurl returns the error but carries on with the transfer,
        // and may later report it done without one: it ends here instead.
        if (code != CURLE_OK && client)
            static_cast<CurlClient *>(client)->curlDone(code);
    }
    deliverFinished();
}

void CurlMulti::deliverFinished()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode code = message->data.result;
        void *client = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &client);
        if (client)
            static_cast<CurlClient *>(client)->curlDone(code);
    }
}

} // namespace kestrelpix
