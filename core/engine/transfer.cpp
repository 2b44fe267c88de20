#include "engine/transfer.h"

#include "engine/filesink.h"

#include "board/contenttype.h"

#include <QCoreApplication>
#include <QTimer>

namespace kestrelpix {

namespace {

// libcurl reads what arrives in pieces of this size; large pieces mean few
// calls into the engine and few writes to disk.
constexpr long receiveBufferBytes = 256 * 1024;
// An error page is only read for the board's explanation.
constexpr qsizetype maxErrorBodyBytes = 64 * 1024;
// Media files hardly compress; a compressed body that unpacks to a hundred
// times its size is a bomb meant to fill the disk, not a picture.
constexpr qint64 maxExpansion = 100;
constexpr qint64 expansionAllowance = 1024 * 1024;

struct Origin {
    QString scheme;
    QString host;
    QString port;

    bool operator==(const Origin &) const = default;
};

QString urlPart(CURLU *url, CURLUPart part, unsigned flags = 0)
{
    char *text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return {};
    const QString value = QString::fromUtf8(text);
    curl_free(text);
    return value;
}

// The part of an absolute address that decides its origin: up to the end of
// its authority. Empty when the address is not of that form.
QByteArrayView originPart(const QByteArray &address)
{
    const qsizetype scheme = address.indexOf("://");
    if (scheme <= 0)
        return {};
    qsizetype end = scheme + 3;
    while (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        ++end;
    return QByteArrayView(address).first(end);
}

// Read by libcurl's own parser, so that what is checked is what is asked for.
// A batch's files share a few origins: the last one read is kept, since
// parsing every address again cost more than the rest of queueing its file.
std::optional<Origin> originOf(const QByteArray &address)
{
    thread_local QByteArray lastPart;
    thread_local std::optional<Origin> lastOrigin;
    const QByteArrayView part = originPart(address);
    if (!part.isEmpty() && part == lastPart)
        return lastOrigin;
    CURLU *url = curl_url();
    std::optional<Origin> origin;
    if (curl_url_set(url, CURLUPART_URL, address.constData(), 0) == CURLUE_OK) {
        origin = Origin{urlPart(url, CURLUPART_SCHEME).toLower(), urlPart(url, CURLUPART_HOST).toLower(),
                        urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(url);
    if (!part.isEmpty()) {
        lastPart = part.toByteArray();
        lastOrigin = origin;
    }
    return origin;
}

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray headerValue(CURL *easy, const char *name)
{
    curl_header *header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return {};
    return QByteArray(header->value).trimmed().toLower();
}

} // namespace

Transfer::Transfer(TransferRequest request, RetryPolicy policy, CurlMulti &curl, Listener &listener)
    : m_request(std::move(request))
    , m_policy(policy)
    , m_curl(curl)
    , m_listener(listener)
    , m_address(m_request.url.toEncoded())
{
}

Transfer::~Transfer()
{
    m_curl.giveBack(m_easy);
}

QString Transfer::hostKey() const
{
    const std::optional<Origin> origin = originOf(m_address);
    return origin ? origin->scheme + QStringLiteral("://") + origin->host + u':' + origin->port : QString();
}

void Transfer::startHop()
{
    if (m_easy || (m_delay && m_delay->isActive()))
        return;
    m_easy = m_curl.takeHandle();
    if (m_easy && setUpHop() && m_curl.start(m_easy))
        return;
    // Out of memory or a libcurl without HTTP: told from the event loop, as
    // every other end is.
    m_curl.giveBack(m_easy);
    m_easy = nullptr;
    afterDelay(0, Failure{FailureKind::Network, 0,
                          QCoreApplication::translate("Transfer", "the transfer could not be set up"), {}});
}

bool Transfer::setUpHop()
{
    ++m_tries;
    m_status = 0;
    m_compressed = false;
    m_mayPause = false;
    m_body.clear();
    m_sink.reset();
    m_ownFailure.reset();
    m_tryBytes = 0;
    m_fileBytes = 0;
    m_lastData = std::chrono::steady_clock::now();
    m_error[0] = '\0';

    const long timeout = std::max(1, m_request.timeoutSeconds);
    bool ok = curl_easy_setopt(m_easy, CURLOPT_URL, m_address.constData()) == CURLE_OK;
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, static_cast<CurlClient *>(this));
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    ok = ok && curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, m_request.userAgent.constData());
    // Set at all, libcurl decodes whatever encoding arrives; the value is
    // all the server is told.
    curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, m_request.acceptEncoding.constData());
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, minimumBytesPerSecond);
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(m_easy, CURLOPT_PIPEWAIT, 1L);
    if (!m_request.caFile.isEmpty())
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, QFile::encodeName(m_request.caFile).constData());
    if (m_request.sizeCap >= 0)
        curl_easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_request.sizeCap));
    if (!m_request.headers.isEmpty() && !m_headers) {
        for (const QByteArray &line : m_request.headers) {
            curl_slist *more = curl_slist_append(m_headers.get(), line.constData());
            if (!more)
                return false;
            m_headers.release();
            m_headers.reset(more);
        }
    }
    if (m_headers)
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers.get());
    if (m_request.credentials.isSet()) {
        curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(m_easy, CURLOPT_USERNAME, m_request.credentials.user.toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_PASSWORD, m_request.credentials.password.toUtf8().constData());
    }
    return ok;
}

size_t Transfer::onWrite(char *data, size_t size, size_t count, void *self)
{
    return static_cast<Transfer *>(self)->write(data, size * count);
}

size_t Transfer::write(const char *data, size_t size)
{
    m_lastData = std::chrono::steady_clock::now();
    if (m_status == 0) {
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_status);
        const QByteArray encoding = headerValue(m_easy, "Content-Encoding");
        m_compressed = !encoding.isEmpty() && encoding != "identity";
        long version = 0;
        curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
        // A paused HTTP/2 stream is not held back by the socket: libcurl
        // keeps taking its bytes up to the stream's window, tens of MB, and
        // holds them in memory. There the sink's short wait is the bound.
        m_mayPause = version != CURL_HTTP_VERSION_2_0 && version != CURL_HTTP_VERSION_3;
    }
    if (m_compressed && unpacksTooFar(qint64(size))) {
        m_ownFailure = Failure{FailureKind::BadEncoding, 0,
                               QCoreApplication::translate("Transfer", "it unpacks to over %1 times its size")
                                   .arg(maxExpansion),
                               {}};
        return 0;
    }
    const bool fileBody = m_request.kind == TransferRequest::Kind::File && isSuccess(m_status);

    if (fileBody) {
        if (!m_sink) {
            const char *type = nullptr;
            curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);
            const TransferRequest::SaveTarget &save = m_request.save;
            const QString extension = save.extension.isEmpty() ? extensionForContentType(type) : save.extension;
            curl_off_t length = -1;
            curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            m_sink = std::make_unique<FileSink>(*save.workers, *save.folder, save.baseName + extension, QByteArray(type), length);
            if (!save.expected.isEmpty())
                m_sink->expectChecksum(save.expected);
            m_sink->setBlockDoneHook(m_curl.wakeUp());
        }
        // When the network is faster than the disk or the hashing, the
        // bytes wait in libcurl and the socket, not in this thread: waiting
        // here would hold up the event loop, and with it the window.
        if (m_mayPause && m_sink->wouldWait(qint64(size))) {
            m_curl.pausing(m_easy);
            return CURL_WRITEFUNC_PAUSE;
        }
        if (auto failure = m_sink->append(data, qint64(size))) {
            m_ownFailure = std::move(failure);
            return 0; // ends the transfer
        }
    } else if (isSuccess(m_status)) {
        // A listing is held in memory: counted as it arrives, never past its cap.
        if (m_request.sizeCap >= 0 && m_body.size() + qint64(size) > m_request.sizeCap) {
            m_ownFailure = Failure{FailureKind::TooLarge, 0, {}, {}};
            return 0;
        }
        m_body.append(data, qsizetype(size));
    } else {
        // An error page or a redirect's body: only its start is of interest.
        m_body.append(data, std::min<qsizetype>(qsizetype(size), maxErrorBodyBytes - m_body.size()));
        return size;
    }
    m_tryBytes += qint64(size);
    if (fileBody) {
        m_fileBytes = m_tryBytes;
        m_listener.fileGrew(*this);
    }
    return size;
}

bool Transfer::curlMayResume()
{
    return !m_sink || !m_sink->blockPending();
}

bool Transfer::unpacksTooFar(qint64 more) const
{
    // libcurl counts the bytes as they came over the wire, before unpacking.
    curl_off_t packed = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &packed);
    return m_tryBytes + more > maxExpansion * qint64(packed) + expansionAllowance;
}

std::optional<Failure> Transfer::failureOf(CURLcode code) const
{
    const QString detail = QString::fromUtf8(m_error).trimmed();
    switch (code) {
    case CURLE_OK:
        return std::nullopt;
    case CURLE_OPERATION_TIMEDOUT: {
        // libcurl says "too slow" for both; silence for the whole time-out
        // is the plainer story.
        const auto quiet = std::chrono::steady_clock::now() - m_lastData;
        const bool silent = m_tryBytes == 0 || quiet >= std::chrono::seconds(m_request.timeoutSeconds) - std::chrono::milliseconds(100);
        return Failure{silent ? FailureKind::TimedOut : FailureKind::TooSlow, 0, {}, {}};
    }
    case CURLE_PARTIAL_FILE:
        return Failure{FailureKind::Incomplete, 0, detail, {}};
    case CURLE_BAD_CONTENT_ENCODING:
        return Failure{FailureKind::BadEncoding, 0, detail, {}};
    case CURLE_FILESIZE_EXCEEDED:
        return Failure{FailureKind::TooLarge, 0, {}, {}};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Failure{FailureKind::UnsupportedAddress, 0, {}, {}};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return Failure{FailureKind::Tls, 0, detail, {}};
    default:
        return Failure{FailureKind::Network, 0,
                       detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail, {}};
    }
}

void Transfer::curlDone(CURLcode code)
{
    TransferResult result;
    result.httpStatus = int(m_status);
    if (result.httpStatus == 0) {
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_status);
        result.httpStatus = int(m_status);
    }
    const char *type = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);
    result.contentType = QByteArray(type);
    char *location = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &location);
    const QByteArray redirectTo(location);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RETRY_AFTER, &retryAfter);
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const QByteArray encoding = headerValue(m_easy, "Content-Encoding");
    const qint64 announced = encoding.isEmpty() || encoding == "identity" ? qint64(length) : -1;
    result.bytes = m_tryBytes;
    result.tries = m_tries;
    result.body = std::move(m_body);
    std::unique_ptr<FileSink> sink = std::move(m_sink);
    std::optional<Failure> failure = m_ownFailure ? std::move(m_ownFailure) : failureOf(code);

    m_curl.giveBack(m_easy);
    m_easy = nullptr;
    m_listener.hopEnded(*this);

    if (!failure && isRedirect(m_status)) {
        failure = takeRedirect(redirectTo.isEmpty() ? nullptr : redirectTo.constData());
        if (!failure) {
            m_listener.readyForHop(*this);
            return;
        }
    }
    if (!failure && !isSuccess(m_status))
        failure = Failure{FailureKind::HttpStatus, int(m_status), {}, {}};
    if (!failure && m_request.kind == TransferRequest::Kind::File) {
        failure = sink ? sink->commit(announced) : Failure{FailureKind::EmptyBody, 0, {}, {}};
        if (!failure)
            result.savedPath = sink->finalPath();
    }
    if (failure)
        m_fileBytes = 0;
    sink.reset(); // a failed file is gone before anyone hears of it
    retryOrFinish(std::move(failure), retryAfter, std::move(result));
}

std::optional<Failure> Transfer::takeRedirect(const char *location)
{
    if (!location)
        return Failure{FailureKind::HttpStatus, int(m_status), {}, {}};
    const QByteArray target(location);
    const std::optional<Origin> to = originOf(target);
    if (!to || (to->scheme != u"http" && to->scheme != u"https"))
        return Failure{FailureKind::UnsupportedAddress, 0, {}, {}};
    if (m_request.sameOriginRedirectsOnly && to != originOf(m_request.url.toEncoded()))
        return Failure{FailureKind::RedirectRefused, 0, {}, {}};
    if (m_redirects >= maxRedirects)
        return Failure{FailureKind::TooManyRedirects, 0, {}, {}};
    ++m_redirects;
    m_address = target;
    --m_tries; // a hop is part of the same try
    return std::nullopt;
}

void Transfer::retryOrFinish(std::optional<Failure> failure, long long retryAfterSeconds, TransferResult result)
{
    if (failure && m_policy.shouldRetry(*failure, m_tries)) {
        // Every try starts over from the first address.
        m_address = m_request.url.toEncoded();
        m_redirects = 0;
        afterDelay(m_policy.delayMs(m_tries, retryAfterSeconds), std::nullopt);
        return;
    }
    result.failure = std::move(failure);
    if (result.failure)
        result.savedPath.clear();
    m_listener.transferFinished(*this, result);
}

void Transfer::afterDelay(int ms, std::optional<Failure> failure)
{
    m_pending = std::move(failure);
    if (!m_delay) {
        m_delay = std::make_unique<QTimer>();
        m_delay->setSingleShot(true);
        QObject::connect(m_delay.get(), &QTimer::timeout, m_delay.get(), [this] { delayOver(); });
    }
    m_delay->start(ms);
}

void Transfer::delayOver()
{
    if (m_pending) {
        TransferResult result;
        result.failure = std::move(m_pending);
        result.tries = m_tries;
        m_pending.reset();
        m_listener.transferFinished(*this, result);
        return;
    }
    m_listener.readyForHop(*this);
}

} // namespace kestrelpix
