/*
 * A small HTTP server that plays several kinds of image board for tests: it pages given or
 * generated posts as JSON and serves file bodies computed from a post's id. Each accepted socket
 * gets a TestBoardConnection, which parses one request at a time, has admit() count it and
 * respond() choose a handler by path. The handler returns a Response, a plan that the connection
 * then carries out, including delays, rate caps, stalls and cuts. Settings and counters sit behind
 * m_mutex, so other threads may change and read them, and a request is answered from one snapshot
 * of the settings.
 */
#include "testboard.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <zlib.h>

namespace kestrelpix::testing {

namespace {

// File bytes repeat with this period. A prime keeps the period from lining
// up with chunk or buffer sizes, so a repeated or shifted chunk shows.
constexpr qint64 kPatternLength = 1048573;
// Also the upper limit of one paced step in pump().
constexpr qint64 kChunk = 256 * 1024;      // one write while streaming
constexpr qint64 kHighWater = 1024 * 1024; // most bytes queued per socket
constexpr qsizetype kMaxHead = 64 * 1024;  // request line and headers
// Compared with pid * limit when no last page is set: at limit 100, pid 200 gives 20000 and is
// still answered, while pid 201 is too deep.
constexpr qint64 kGelbooruDeepestOffset = 20000;
// XORed into an id it flips bit 40, so 1000 becomes 1099511628776. The file then starts elsewhere
// in the pattern, while its length is still worked out from the plain id.
constexpr qint64 kOtherBytes = qint64(1) << 40; // flips an id into one no listing uses

// Scrambles a number the same way on every run; overflow of the unsigned arithmetic is intended.
// Sizes, file bytes, tags and dimensions all come from it, so changing a constant changes every
// generated post. Callers XOR a different constant into the id for each purpose, which keeps, for
// instance, a post's size from being tied to its width.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A board's tags repeat across its posts: the tags a generated post has
// beyond "kestrelpix" are drawn from this many, named tag_0 upwards.
constexpr quint64 kTagVocabulary = 5000;

// Three tags, one of them the post's own; or, when asked for, "kestrelpix"
// (what the benchmark searches for) and count - 1 distinct ones of the
// vocabulary, the same for an id every time.
std::string generatedTags(qint64 id, int count)
{
    // Id 1000 gives "kestrelpix test_board post_1000", so a search can single out one post by its
    // own tag.
    if (count <= 0)
        return "kestrelpix test_board post_" + std::to_string(id);
    std::string tags = "kestrelpix";
    std::vector<quint64> drawn;
    quint64 state = quint64(id) ^ 0x54414753ULL;
    // The 1 stands for "kestrelpix": a count of 1 draws nothing, a count of 4 draws three. The
    // loop ends only when enough distinct tags are found, so count - 1 must not exceed
    // kTagVocabulary.
    while (drawn.size() + 1 < size_t(count)) {
        state = mix(state);
        const quint64 tag = state % kTagVocabulary;
        // A repeated tag is skipped, not counted. The state has already moved on, so the next
        // round draws a different number.
        if (std::find(drawn.cbegin(), drawn.cend(), tag) != drawn.cend())
            continue;
        drawn.push_back(tag);
        tags += " tag_" + std::to_string(tag);
    }
    return tags;
}

// The pattern twice over, so that every slice up to a period long is one
// contiguous range and streaming needs no per-byte work.
const char *pattern()
{
    // Built on the first call, about 2 MB, and kept until the program ends. Initialisation of a
    // local static is thread-safe, so calls from several threads share one copy.
    static const std::vector<char> data = [] {
        std::vector<char> d(2 * kPatternLength);
        quint64 state = 0x4b6573747270784bULL;
        for (qint64 i = 0; i < kPatternLength; i += 8) {
            // Each mixed number supplies eight bytes, lowest first. The period is no multiple of
            // eight, so the inner bound cuts the last group down to five bytes.
            state = mix(state);
            for (qint64 b = 0; b < 8 && i + b < kPatternLength; ++b)
                d[i + b] = static_cast<char>((state >> (8 * b)) & 0xff);
        }
        std::copy_n(d.begin(), kPatternLength, d.begin() + kPatternLength);
        return d;
    }();
    return data.data();
}

// Covers the codes the board sends by itself and the usual ones a test asks for with status=. Any
// other code still gets a word, so the status line keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Takes ASCII digits alone, so signs, spaces, other scripts' digits and an empty text are refused.
// It says nothing about length: callers limit that themselves before converting.
bool isDigits(const QString &text)
{
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Plus signs are replaced before the percent codes are decoded, or an encoded plus would turn into
// a space: "a+b%2Bc" becomes "a b+c".
QString formDecode(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// The tightest "id:<N" bound of a Gelbooru search: N, 0 when a bound is no
// number (such a search finds nothing), nothing when there is none.
std::optional<qint64> gelbooruIdBound(const QString &tags)
{
    // For "id:<1500 cat id:<1200" the result is 1200; for "id:<abc" it is 0, which
    // respondGelbooru() answers with an empty list.
    std::optional<qint64> bound;
    for (const QString &term : tags.simplified().split(u' ', Qt::SkipEmptyParts)) {
        if (!term.startsWith(u"id:<"))
            continue;
        const QString digits = term.mid(4);
        // Eighteen digits always fit a qint64, so the conversion cannot overflow; longer texts
        // count as no number.
        const qint64 value = isDigits(digits) && digits.size() <= 18 ? digits.toLongLong() : 0;
        // For the first bound, value_or() offers the value itself, so the minimum needs no special
        // case.
        bound = std::min(bound.value_or(value), value);
    }
    return bound;
}

// A board's search over one given record: plain tags, "-tag"s and
// "rating:"; "id:" bounds are applied apart, other metatags ignored.
bool matchesSearch(const nlohmann::json &post, const QStringList &terms)
{
    // A record that is no object has no tags to compare, so it matches no search. The caller skips
    // this function when there are no terms.
    if (!post.is_object())
        return false;
    // A field that is missing or not a string reads as empty, so an odd record fails to match
    // instead of throwing.
    const auto text = [&post](const char *key) {
        const auto found = post.find(key);
        return found != post.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
    };
    // Accepts records of either shape: "tag_string" where it exists, otherwise "tags".
    const QString tagText = post.contains("tag_string") ? text("tag_string") : text("tags");
    const QStringList tags = tagText.split(u' ', Qt::SkipEmptyParts);
    const QString rating = text("rating");
    for (const QString &term : terms) {
        if (term.startsWith(u"rating:")) {
            // Compares first letters only, since boards write ratings in full or as one letter:
            // "rating:general" matches a record with "g". A record without a rating matches no
            // such term.
            if (rating.isEmpty() || term.mid(7, 1) != rating.left(1))
                return false;
        } else if (term.startsWith(u'-')) {
            // The test for "-" comes before the one for a colon, so a negated metatag is looked up
            // as a plain tag and, being absent, excludes nothing.
            if (tags.contains(term.mid(1)))
                return false;
        } else if (!term.contains(u':') && !tags.contains(term)) {
            return false;
        }
    }
    return true;
}

// Splits first and decodes each piece after, so an encoded "&" or "=" stays inside its value. Only
// the first "=" separates: "a=b=c" gives the value "b=c". Order and repeated keys are kept.
QList<std::pair<QString, QString>> parseQuery(const QByteArray &query)
{
    QList<std::pair<QString, QString>> items;
    for (const QByteArray &piece : query.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            items.append({formDecode(piece), QString()});
        else
            items.append({formDecode(piece.left(eq)), formDecode(piece.mid(eq + 1))});
    }
    return items;
}

// An absent value and one that is no number both give the fallback. Negative numbers pass through,
// so callers clamp to the range they need.
qint64 intParam(const RecordedRequest &request, const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = request.queryValue(key).toLongLong(&ok);
    return ok ? value : fallback;
}

// Lets given records hold addresses such as "{base}/files/7.png" before the port is known. It
// walks down through arrays and objects and changes string values, not object keys.
void substituteBase(nlohmann::json &value, const std::string &base)
{
    static const std::string placeholder = "{base}";
    if (value.is_string()) {
        auto &text = value.get_ref<std::string &>();
        // The search goes on after the inserted text, so a base that itself held the placeholder
        // could not loop forever.
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + base.size()))
            text.replace(at, placeholder.size(), base);
    } else if (value.is_structured()) {
        for (auto &element : value)
            substituteBase(element, base);
    }
}

// A file that cannot be opened reads as empty, with no error of its own.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Either kind of server belongs to `parent`, which deletes it. The TLS folder is fixed when the
// program is built.
QTcpServer *makeServer(bool tls, QObject *parent)
{
    if (!tls)
        return new QTcpServer(parent);
    auto *server = new QSslServer(parent);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString dir = QStringLiteral(KESTRELPIX_TESTBOARD_TLS_DIR);
    configuration.setLocalCertificate(QSslCertificate(readAll(dir + QStringLiteral("/server.pem"))));
    configuration.setPrivateKey(QSslKey(readAll(dir + QStringLiteral("/server.key")), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    server->setSslConfiguration(configuration);
    return server;
}

QByteArray gzipped(const QByteArray &data)
{
    z_stream stream = {};
    // 16 + the largest window: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the largest size the result can have, so a single deflate() call with
    // Z_FINISH completes the stream and no loop is needed.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // zlib's input pointer is not const, though it only reads from it; hence the cast.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer had the worst-case size; this cuts it to the bytes really written.
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// An IMF-fixdate, as Retry-After and Date carry it.
QByteArray httpDate(const QDateTime &when)
{
    // The C locale keeps day and month names English on any machine. "GMT" is literal text, true
    // because the time was converted to UTC first.
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// What a CDN's bot check or a login wall sends instead of a file.
const QByteArray kWebPage = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Just a moment...</title></head>"
                            "<body><p>Checking your browser.</p></body></html>\n";

} // namespace

// handle() stores names in lower case, so the lookup lowers its argument too and callers may write
// "Authorization" as they like. An absent header gives an empty value.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    return headers.value(name.toByteArray().toLower());
}

// The first item wins when a key is repeated. A key that is present without a value gives an empty
// but non-null string, and an absent one gives a null string, so callers can tell the two apart.
QString RecordedRequest::queryValue(const QString &key) const
{
    for (const auto &[k, v] : query) {
        if (k == key)
            return v.isNull() ? QStringLiteral("") : v;
    }
    return {};
}

bool RecordedRequest::hasQueryItem(const QString &key) const
{
    return std::any_of(query.cbegin(), query.cend(), [&](const auto &item) { return item.first == key; });
}

// The plan of one answer, filled in by the respond functions and carried out by
// TestBoardConnection. The body is either held in `body` or, with `stream` set, produced from
// fileId while it is sent.
struct TestBoard::Response {
    // What happens after sendBytes of a streamed body: go on as usual, keep the connection open
    // and silent, or hang up. A client notices the last two because contentLength promised more
    // than sendBytes delivers.
    enum class End { Finish, Stall, Close };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers; // besides Content-Length and Connection
    QByteArray body;
    // A generated file body streamed from the pattern instead of `body`.
    bool stream = false;
    qint64 fileId = 0;
    qint64 contentLength = 0; // announced
    qint64 sendBytes = 0;     // actually sent
    End end = End::Finish;
    bool cutBody = false; // `body` announced whole, half sent, then the connection closes
    bool endlessSpaces = false; // chunked "[" and spaces, as fast as the client reads
    int dripMs = 0;             // the body a byte at a time, this far apart
    // Bytes per second, 0 for no cap. pump() alone reads it, so it paces streamed bodies and not
    // those held in `body`.
    qint64 rate = 0;
    // Wait between reading the request and sending the first byte. respond() adds the board's
    // latencies to what a handler has set.
    int delayMs = 0;

    static Response text(int code, const QByteArray &message)
    {
        Response r;
        r.status = code;
        r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        r.body = message;
        return r;
    }

    // dump() throws on text that is not valid UTF-8, so given records must hold UTF-8 strings.
    static Response json(int code, const nlohmann::json &value)
    {
        Response r;
        r.status = code;
        r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        r.body = QByteArray::fromStdString(value.dump());
        return r;
    }
};

// The settings as they stood when the request came in. The posts are shared through a const
// pointer: taking a snapshot copies no records, and setPosts() in the middle of an answer swaps
// the board's pointer without touching the list in use.
struct TestBoard::Snapshot {
    Options options; // without posts
    std::shared_ptr<const std::vector<nlohmann::json>> posts;
    QString base;
    quint16 port = 0;

};

// One accepted connection: reads requests one after another (pipelined ones
// wait in the buffer) and writes each response, streaming file bodies in
// chunks as the socket drains.
class TestBoardConnection : public QObject
{
public:
    TestBoardConnection(TestBoard *board, QTcpSocket *socket, quint64 id)
        : QObject(board), m_board(board), m_socket(socket), m_id(id)
    {
        // A pending socket belongs to the server at first. Taking it over means that deleting the
        // connection deletes the socket too.
        m_socket->setParent(this);
        // One timer serves both paced streaming and dripping; pump() looks at the phase to tell
        // which it is.
        m_pacer.setSingleShot(true);
        m_pacer.setTimerType(Qt::PreciseTimer);
        connect(&m_pacer, &QTimer::timeout, this, &TestBoardConnection::pump);
        connect(m_socket, &QTcpSocket::readyRead, this, &TestBoardConnection::readIncoming);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &TestBoardConnection::written);
        connect(m_socket, &QTcpSocket::disconnected, this, &TestBoardConnection::closed);
        // Covers an error that leaves the socket unconnected. closed() ignores a second call, so
        // it does no harm when the disconnected signal comes as well.
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                closed();
        });
        // Bytes may have arrived before readyRead was connected, and no signal would come again
        // for those.
        readIncoming();
    }

private:
    // Idle is the only phase in which requests are parsed. An ordinary answer goes from Waiting,
    // through one of the sending phases if it needs it, to Flushing and back to Idle. Stalled and
    // Closing end only with the connection.
    enum class Phase { Idle, Waiting, Streaming, Spamming, Dripping, Flushing, Stalled, Closing };
    using Response = TestBoard::Response;

    // Bytes are taken from the socket in every phase; while an answer is under way they just pile
    // up in m_in until checkFlushed() comes back for them.
    void readIncoming()
    {
        m_in.append(m_socket->readAll());
        processBuffer();
    }

    void processBuffer()
    {
        // The loop ends once handle() has begun an answer, because the phase is then no longer
        // Idle. This keeps answers in the order of their requests.
        while (m_phase == Phase::Idle && !m_gone) {
            // The body of the previous request, of the length its Content-Length gave, is thrown
            // away before the next head is looked for. It may arrive in pieces, so what is left to
            // drop is carried over to the next call.
            if (m_discard > 0) {
                const qint64 n = std::min<qint64>(m_discard, m_in.size());
                m_in.remove(0, n);
                m_discard -= n;
                if (m_discard > 0)
                    return;
            }
            // Stray line ends before a request line are skipped, so they are not taken for an
            // empty head.
            qsizetype blank = 0;
            while (blank < m_in.size() && (m_in.at(blank) == '\r' || m_in.at(blank) == '\n'))
                ++blank;
            m_in.remove(0, blank);
            if (m_in.isEmpty())
                return;

            qsizetype end = m_in.indexOf("\r\n\r\n");
            qsizetype separator = 4;
            // Lines ended by a bare newline are accepted too. Whichever blank line comes first
            // ends the head, and the separator is two or four bytes long accordingly.
            const qsizetype bare = m_in.indexOf("\n\n");
            if (bare >= 0 && (end < 0 || bare < end)) {
                end = bare;
                separator = 2;
            }
            // The head is not complete yet, so wait for more, unless over 64 KiB have come without
            // an end; that bound keeps the buffer from growing without limit.
            if (end < 0) {
                if (m_in.size() > kMaxHead)
                    fail(431, "Request headers too large.\n");
                return;
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, end + separator);
            handle(head);
        }
    }

    // Parses the head, has the board count the request and then answer it. A request that fails to
    // parse returns through fail() before admit(), so it shows up in no count and no recorded
    // list.
    void handle(const QByteArray &head)
    {
        RecordedRequest request;
        request.connection = m_id;
        // A steady clock does not jump when the system time is set. Its zero point is arbitrary,
        // so only differences between two requests mean anything.
        request.receivedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch()).count();
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.first().trimmed().simplified().split(' ');
        if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1."))
            return fail(400, "Malformed request line.\n");
        request.method = parts.at(0);
        request.version = parts.at(2);

        QByteArray target = parts.at(1);
        if (target.startsWith("http://") || target.startsWith("https://")) {
            const qsizetype slash = target.indexOf('/', target.indexOf("://") + 3);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
        if (!target.startsWith('/'))
            return fail(400, "Malformed request target.\n");

        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon as well as one with an empty name.
            if (colon <= 0)
                return fail(400, "Malformed header line.\n");
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Repeated headers are joined with a comma, as HTTP allows, so a lookup by name gives
            // one value.
            auto existing = request.headers.find(name);
            if (existing == request.headers.end())
                request.headers.insert(name, value);
            else
                existing.value() += ", " + value;
        }
        // Only Content-Length tells this parser where a body ends. With any transfer encoding it
        // could not find the next request, so it refuses and hangs up.
        if (request.headers.contains("transfer-encoding"))
            return fail(501, "Request bodies with a transfer encoding are not supported.\n");
        m_discard = request.headers.value("content-length").toLongLong();

        const qsizetype question = target.indexOf('?');
        const QByteArray rawPath = question < 0 ? target : target.left(question);
        // Target and path stay percent-encoded, just as the client wrote them; requestCount() and
        // pathRequestCount() therefore need the encoded form. Query items are decoded.
        request.target = QString::fromLatin1(target);
        request.path = QString::fromLatin1(rawPath);
        if (question >= 0)
            request.query = parseQuery(target.mid(question + 1));

        // HTTP/1.1 connections stay open unless the client says "close"; HTTP/1.0 ones close
        // unless it asks for "keep-alive".
        const QByteArray connection = request.headers.value("connection").toLower();
        m_clientKeepsAlive = !connection.contains("close")
            && (request.version != "HTTP/1.0" || connection.contains("keep-alive"));

        // Counting comes before answering because respond() needs to know how many times this
        // target has been asked for. From here on the connection owes the board one fileFinished()
        // if the request was for a file.
        const TestBoard::Admission admission = m_board->admit(request);
        m_fileCounted = admission.file;
        m_head = request.method == "HEAD";
        start(m_board->respond(request, admission));
    }

    // Answers something that is not a request we can read, then hangs up.
    void fail(int status, const QByteArray &message)
    {
        // After input it could not parse, the connection cannot tell where the next request
        // begins, so it closes once the message is out.
        m_clientKeepsAlive = false;
        m_head = false;
        start(Response::text(status, message));
    }

    void start(Response response)
    {
        m_response = std::move(response);
        // Differs from m_clientKeepsAlive for a stalled or cut body: the header sent still
        // promises keep-alive, while this flag decides what really happens.
        m_keepAlive = m_clientKeepsAlive && m_response.end == Response::End::Finish;
        m_phase = Phase::Waiting;
        // The timer has this object as its context, so nothing fires when the client hangs up
        // during the delay and the connection is deleted.
        if (m_response.delayMs > 0)
            QTimer::singleShot(m_response.delayMs, Qt::PreciseTimer, this, &TestBoardConnection::begin);
        else
            begin();
    }

    void begin()
    {
        const int status = m_response.status;
        // By HTTP's rules these answers carry no body, and bytes sent anyway would be read as the
        // start of the next response.
        const bool bodyless = m_head || status < 200 || status == 204 || status == 304;
        QByteArray out;
        out.reserve(256 + (m_response.stream ? 0 : m_response.body.size()));
        out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto &[name, value] : m_response.headers)
            out += name + ": " + value + "\r\n";
        // An answer without an end can announce no length, so it is sent in chunks.
        if (m_response.endlessSpaces) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (status >= 200 && status != 204) {
            // For HEAD this is still the length a GET would have had, which is what a client asks
            // HEAD for.
            const qint64 length = m_response.stream ? m_response.contentLength : m_response.body.size();
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        // A cut or stalled body is announced as an ordinary response.
        out += m_clientKeepsAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

        // Sends a one-byte chunk holding "[", the start of a JSON list, so a parser has no reason
        // to give up on the spaces that follow.
        if (!bodyless && m_response.endlessSpaces) {
            m_socket->write(out + "1\r\n[\r\n");
            m_offset = 0;
            m_phase = Phase::Spamming;
            spam();
            return;
        }
        // drip() reads from `body`, so a streamed file is first put there whole. The head goes out
        // at once, the first body byte one interval later.
        if (!bodyless && m_response.dripMs > 0) {
            if (m_response.stream)
                m_response.body = TestBoard::fileBody(m_response.fileId, m_response.sendBytes);
            m_socket->write(out);
            m_offset = 0;
            m_phase = Phase::Dripping;
            m_pacer.start(m_response.dripMs);
            return;
        }

        if (!m_response.stream || bodyless) {
            if (!bodyless)
                out += m_response.cutBody ? m_response.body.left(m_response.body.size() / 2) : m_response.body;
            // Head and body go out in one write. For cutBody that is the full announced length but
            // half the bytes, rounded down: 50 of 101. disconnectFromHost() sends what is queued
            // before it closes.
            m_socket->write(out);
            if (m_response.cutBody && !bodyless) {
                m_phase = Phase::Closing;
                m_socket->disconnectFromHost();
                return;
            }
            // The phase is set before the call because checkFlushed() does nothing in any other
            // one.
            m_phase = Phase::Flushing;
            checkFlushed();
            return;
        }
        m_socket->write(out);
        m_offset = 0;
        // Pacing measures from here, so the delay before the head does not count as time in which
        // bytes were due.
        m_clock.start();
        m_phase = Phase::Streaming;
        pump();
    }

    // Chunks of spaces as fast as the socket drains, up to a bound no sane
    // client waits for, then a valid end so a client without a cap sees a list.
    void spam()
    {
        static const QByteArray chunk = "100000\r\n" + QByteArray(0x100000, ' ') + "\r\n";
        // Each chunk holds 1 MiB of spaces (100000 in hexadecimal), so the whole comes to 1 GiB.
        // In this phase m_offset counts chunks, not bytes.
        constexpr qint64 maxChunks = 1024;
        while (m_offset < maxChunks && m_socket->bytesToWrite() < kHighWater) {
            m_socket->write(chunk);
            ++m_offset;
        }
        // The socket's queue is full for now; written() calls again once some of it has drained.
        if (m_offset < maxChunks)
            return;
        // Closes the list with "]" and ends the body with the empty chunk, after which the
        // connection can be used again.
        m_socket->write("1\r\n]\r\n0\r\n\r\n");
        m_phase = Phase::Flushing;
        checkFlushed();
    }

    // Sends one byte for each tick of the pacer: 500 bytes at 10 ms take about five seconds, and a
    // transfer that slow never falls silent for long. The tick after the last byte ends the
    // answer.
    void drip()
    {
        if (m_offset < m_response.body.size()) {
            m_socket->write(m_response.body.constData() + m_offset, 1);
            ++m_offset;
            m_pacer.start(m_response.dripMs);
            return;
        }
        m_phase = Phase::Flushing;
        checkFlushed();
    }

    // Called by the pacer and whenever the socket has drained a little. It sends what may go out
    // now and returns; either of the two brings it back until sendBytes are written.
    void pump()
    {
        if (m_phase == Phase::Dripping)
            return drip();
        if (m_phase != Phase::Streaming)
            return;
        const qint64 end = m_response.sendBytes;
        const qint64 rate = m_response.rate;
        // With a cap, one step is a fiftieth of a second's worth, kept between 1 KiB and 256 KiB:
        // at 100000 bytes per second, 2000 bytes every 20 ms.
        const qint64 step = rate > 0 ? std::clamp<qint64>(rate / 50, 1024, kChunk) : kChunk;
        // With a cap the next step waits until the socket's queue is empty, so bytes do not pile
        // up there and blur the pace. Without one, up to 1 MiB is queued to keep the transfer
        // busy.
        const qint64 queueLimit = rate > 0 ? 1 : kHighWater;
        while (m_offset < end && m_socket->bytesToWrite() < queueLimit) {
            if (rate > 0) {
                // The time by which the bytes sent so far should have taken: after 2000 bytes at
                // 100000 per second that is 20 ms, so at 15 ms the timer waits 5 more. Measuring
                // from the start keeps late timers from adding up.
                const double dueMs = double(m_offset) * 1000.0 / double(rate);
                const double nowMs = double(m_clock.nsecsElapsed()) / 1e6;
                if (dueMs > nowMs) {
                    // Rounded up and at least 1 ms, or the timer could fire too early and spin.
                    m_pacer.start(std::max(1, int(std::ceil(dueMs - nowMs))));
                    return;
                }
            }
            const qint64 n = std::min(step, end - m_offset);
            // fileSlice() may return less than asked for, so the loop goes by what it really gave.
            for (qint64 done = 0; done < n;) {
                const QByteArrayView slice = TestBoard::fileSlice(m_response.fileId, m_offset + done, n - done);
                m_socket->write(slice.data(), slice.size());
                done += slice.size();
            }
            m_offset += n;
        }
        if (m_offset < end)
            return;
        switch (m_response.end) {
        case Response::End::Finish:
            m_phase = Phase::Flushing;
            checkFlushed();
            break;
        // Nothing more is sent and no timer runs. The file stays counted as in flight until the
        // client hangs up and closed() releases it.
        case Response::End::Stall:
            m_phase = Phase::Stalled;
            break;
        // What is queued still goes out, then the connection closes short of the announced length.
        case Response::End::Close:
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
            break;
        }
    }

    // Bytes have left the socket's queue, so there may be room for more or the answer may be
    // complete. Dripping keeps its own time and is not hurried by this.
    void written()
    {
        if (m_phase == Phase::Streaming)
            pump();
        else if (m_phase == Phase::Spamming)
            spam();
        else if (m_phase == Phase::Flushing)
            checkFlushed();
    }

    // A response counts as finished once the socket handed its last byte to
    // the system, which happens before any later request can be read.
    void checkFlushed()
    {
        if (m_phase != Phase::Flushing || m_socket->bytesToWrite() > 0)
            return;
        // Released before the next request is read; otherwise two downloads one after the other on
        // a connection would count as two at once in maxFilesInFlight().
        releaseFile();
        if (!m_keepAlive) {
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
            return;
        }
        // The phase must be Idle before the call, as processBuffer() parses in no other. A
        // pipelined request already in the buffer is answered straight away.
        m_phase = Phase::Idle;
        processBuffer();
    }

    // Clearing the flag makes sure an admitted file is counted down once, whether its answer was
    // finished or the connection was lost.
    void releaseFile()
    {
        if (m_fileCounted) {
            m_fileCounted = false;
            m_board->fileFinished();
        }
    }

    // The one way a connection ends. It may be reached from two signals, so the flag lets the
    // first call through alone; deletion is put off because a signal of the socket is still being
    // handled.
    void closed()
    {
        if (m_gone)
            return;
        m_gone = true;
        m_pacer.stop();
        releaseFile();
        deleteLater();
    }

    TestBoard *m_board;
    QTcpSocket *m_socket;
    quint64 m_id;
    QByteArray m_in;
    // Bytes of the last request's body still to be dropped before the next head.
    qint64 m_discard = 0;
    Phase m_phase = Phase::Idle;
    bool m_clientKeepsAlive = true;
    bool m_keepAlive = true;
    bool m_fileCounted = false;
    bool m_head = false;
    bool m_gone = false;
    Response m_response;
    // Progress of the current answer: bytes while streaming or dripping, chunks in spam().
    qint64 m_offset = 0;
    QElapsedTimer m_clock;
    QTimer m_pacer;
};

// The kind of server is settled here by options.tls; setOptions() later does not replace it.
TestBoard::TestBoard(const Options &options, QObject *parent)
    : QObject(parent), m_server(makeServer(options.tls, this))
{
    setOptions(options);
    // A TLS connection is pending only once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestBoard::acceptConnections);
}

TestBoard::~TestBoard() = default;

QString TestBoard::tlsAuthorityFile()
{
    return QStringLiteral(KESTRELPIX_TESTBOARD_TLS_DIR "/ca.pem");
}

// Listens on the loopback address only. A failure prints a warning and returns false, and the base
// address is not set.
bool TestBoard::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        qWarning("Test board cannot listen on port %u: %s", unsigned(port),
                 qPrintable(m_server->errorString()));
        return false;
    }
    QMutexLocker lock(&m_mutex);
    // Asked back from the server because port 0 lets the system choose. The base address, and so
    // every file address in a listing, can only be built now.
    m_port = m_server->serverPort();
    m_base = QStringLiteral("%1://127.0.0.1:%2").arg(m_options.tls ? u"https" : u"http").arg(m_port);
    return true;
}

quint16 TestBoard::port() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

QString TestBoard::baseUrl() const
{
    QMutexLocker lock(&m_mutex);
    return m_base;
}

// The address a listing would give for this id on the board's own base. With the extension "png"
// and the query "stall=1", id 1000 ends in "/files/1000.png?stall=1"; `query` comes without its
// question mark.
QString TestBoard::fileUrl(qint64 id, const QString &query) const
{
    QMutexLocker lock(&m_mutex);
    QString url = m_base + QStringLiteral("/files/") + QString::number(id);
    if (!m_options.fileExtension.isEmpty())
        url += u'.' + m_options.fileExtension;
    if (!query.isEmpty())
        url += u'?' + query;
    return url;
}

// Posts are kept apart from m_options, so they are put back into the copy here; passing the result
// to setOptions() restores the same state.
TestBoard::Options TestBoard::options() const
{
    QMutexLocker lock(&m_mutex);
    Options copy = m_options;
    if (m_posts)
        copy.posts = *m_posts;
    return copy;
}

void TestBoard::setOptions(const Options &options)
{
    // The records are copied before the lock is taken, which keeps requests from waiting on a long
    // list. They are then dropped from m_options, or each snapshot would copy them again.
    auto posts = options.posts ? std::make_shared<const std::vector<nlohmann::json>>(*options.posts) : nullptr;
    QMutexLocker lock(&m_mutex);
    m_options = options;
    m_options.posts.reset();
    m_posts = std::move(posts);
}

void TestBoard::setPosts(std::vector<nlohmann::json> posts)
{
    auto shared = std::make_shared<const std::vector<nlohmann::json>>(std::move(posts));
    QMutexLocker lock(&m_mutex);
    m_posts = std::move(shared);
}

// Dropping the given records is what makes pagePosts() generate its own. An answer in progress
// keeps its list alive through its snapshot.
void TestBoard::setGeneratedPosts(int count)
{
    QMutexLocker lock(&m_mutex);
    m_posts.reset();
    m_options.postCount = count;
}

// Like the setters below it, this holds for requests answered from now on; an answer already
// planned keeps its own settings.
void TestBoard::setLatencyMs(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_options.latencyMs = ms;
}

void TestBoard::setRateBytesPerSecond(qint64 rate)
{
    QMutexLocker lock(&m_mutex);
    m_options.rateBytesPerSecond = rate;
}

void TestBoard::setRequireGelbooruKey(bool required)
{
    QMutexLocker lock(&m_mutex);
    m_options.requireGelbooruKey = required;
}

void TestBoard::setGelbooruBareArray(bool bare)
{
    QMutexLocker lock(&m_mutex);
    m_options.gelbooruBareArray = bare;
}

void TestBoard::setListingFault(ListingFault fault)
{
    QMutexLocker lock(&m_mutex);
    m_options.listingFault = fault;
}

void TestBoard::setDanbooruTagLimit(int limit)
{
    QMutexLocker lock(&m_mutex);
    m_options.danbooruTagLimit = limit;
}

// Makes the next `count` listing requests fail, whichever family they ask. Status 0 stands for a
// body cut off half-way, and a negative retryAfterSeconds sends no Retry-After header.
void TestBoard::failNextListings(int count, int status, int retryAfterSeconds)
{
    QMutexLocker lock(&m_mutex);
    m_listingFailuresLeft = count;
    m_listingFailureStatus = status;
    m_listingFailureRetryAfter = retryAfterSeconds;
}

// The reply stands for every listing until clearListingReply(). It comes before
// failNextListings(), whose count is not used up in the meantime.
void TestBoard::setListingReply(int status, const QByteArray &body, const QByteArray &contentType)
{
    QMutexLocker lock(&m_mutex);
    m_listingReply = {status, {body, contentType}};
}

void TestBoard::clearListingReply()
{
    QMutexLocker lock(&m_mutex);
    m_listingReply.reset();
}

qint64 TestBoard::fileSize(qint64 id) const
{
    QMutexLocker lock(&m_mutex);
    return fileSize(id, m_options.minSize, m_options.maxSize);
}

// The same id and limits always give the same size, so a listing, its checksum and the download
// agree without storing anything. Changing the limits between listing and download breaks that
// agreement.
qint64 TestBoard::fileSize(qint64 id, qint64 minSize, qint64 maxSize)
{
    // With no range to choose from, the minimum is the size, and a negative one counts as 0.
    if (maxSize <= minSize)
        return std::max<qint64>(minSize, 0);
    // The 1 makes the maximum itself reachable: limits 10 and 19 give a span of 10 and sizes from
    // 10 to 19.
    const auto span = quint64(maxSize - minSize) + 1;
    return minSize + qint64(mix(quint64(id) ^ 0x53495a45ULL) % span);
}

// Returns a view into the shared pattern, valid as long as the program runs. It may be shorter
// than asked for, as one slice never exceeds a period, so callers loop until they have enough.
QByteArrayView TestBoard::fileSlice(qint64 id, qint64 offset, qint64 maxLength)
{
    // Each id starts at its own place in the pattern, which is what makes files of equal size
    // differ.
    const auto shift = qint64(mix(quint64(id)) % quint64(kPatternLength));
    // The start is always inside the first copy of the pattern: a shift of 1048570 and an offset
    // of 5 give 2. A full period can follow it without leaving the doubled buffer.
    const qint64 start = (shift + std::max<qint64>(offset, 0) % kPatternLength) % kPatternLength;
    return QByteArrayView(pattern() + start, std::clamp<qint64>(maxLength, 0, kPatternLength));
}

QByteArray TestBoard::fileChunk(qint64 id, qint64 offset, qint64 length)
{
    QByteArray out;
    out.reserve(std::max<qint64>(length, 0));
    // Goes on by the length received: 2500000 bytes take three rounds, as a round yields at most
    // 1048573.
    for (qint64 done = 0; done < length;) {
        const QByteArrayView slice = fileSlice(id, offset + done, length - done);
        out.append(slice);
        done += slice.size();
    }
    return out;
}

QByteArray TestBoard::fileBody(qint64 id, qint64 size)
{
    return fileChunk(id, 0, size);
}

// Hashes slice by slice, so even a large file's checksum needs no copy of its body. The result is
// lower-case hexadecimal.
QByteArray TestBoard::fileMd5(qint64 id, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 done = 0; done < size;) {
        const QByteArrayView slice = fileSlice(id, done, size - done);
        hash.addData(slice);
        done += slice.size();
    }
    return hash.result().toHex();
}

// Ignores case. An unknown or empty extension gets the generic binary type.
QByteArray TestBoard::contentTypeForExtension(const QString &extension)
{
    const QString ext = extension.toLower();
    if (ext == u"jpg" || ext == u"jpeg")
        return "image/jpeg";
    if (ext == u"png" || ext == u"gif" || ext == u"webp" || ext == u"avif")
        return "image/" + ext.toLatin1();
    if (ext == u"mp4" || ext == u"webm")
        return "video/" + ext.toLatin1();
    if (ext == u"zip")
        return "application/zip";
    if (ext == u"swf")
        return "application/x-shockwave-flash";
    return "application/octet-stream";
}

// Returns a copy, so the caller can go through it while the board keeps serving. It stays empty
// when recordRequests is off; the counts below are kept all the same.
QList<RecordedRequest> TestBoard::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Counts the exact target, query included, so "/files/1.png" and "/files/1.png?stall=1" are
// counted apart. pathRequestCount() puts them together.
int TestBoard::requestCount(const QString &target) const
{
    QMutexLocker lock(&m_mutex);
    return m_targetCounts.value(target);
}

int TestBoard::pathRequestCount(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    return m_pathCounts.value(path);
}

int TestBoard::filesInFlight() const
{
    QMutexLocker lock(&m_mutex);
    return m_filesInFlight;
}

int TestBoard::maxFilesInFlight() const
{
    QMutexLocker lock(&m_mutex);
    return m_maxFilesInFlight;
}

int TestBoard::connectionsAccepted() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

// Clearing the target counts also restarts the flaky= and corrupt= parameters, which fail the
// first few requests of a target.
void TestBoard::resetStats()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_targetCounts.clear();
    m_pathCounts.clear();
    // Files still being sent will be counted down later, so the number in flight stays and the new
    // maximum starts from it.
    m_maxFilesInFlight = m_filesInFlight;
    m_connections = 0;
}

void TestBoard::acceptConnections()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Headers and body go out in separate writes; Nagle would hold the
        // second one back for a delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        {
            QMutexLocker lock(&m_mutex);
            ++m_connections;
        }
        // The connection belongs to the board and deletes itself when its socket closes. Numbering
        // goes on across resetStats(), so two connections never share a number in the recorded
        // requests.
        new TestBoardConnection(this, socket, ++m_nextConnection);
    }
}

// Called once for each request that could be parsed. Recording and counting happen under one lock,
// so a reader in another thread sees no half-entered request.
TestBoard::Admission TestBoard::admit(const RecordedRequest &request)
{
    QMutexLocker lock(&m_mutex);
    if (m_options.recordRequests)
        m_requests.append(request);
    Admission admission;
    // Includes the present request, so the first one gets 1; flaky=2 then fails the requests
    // numbered 1 and 2.
    admission.count = ++m_targetCounts[request.target];
    ++m_pathCounts[request.path];
    // Looks for "/files/" anywhere, so a board address with a path of its own in front works as
    // well.
    admission.file = request.path.contains(u"/files/");
    if (admission.file) {
        ++m_filesInFlight;
        m_maxFilesInFlight = std::max(m_maxFilesInFlight, m_filesInFlight);
    }
    return admission;
}

void TestBoard::fileFinished()
{
    QMutexLocker lock(&m_mutex);
    --m_filesInFlight;
}

// Takes everything under one lock, so settings, posts and address belong together. An
// advertisedBase, when set, replaces the board's own address in listings.
TestBoard::Snapshot TestBoard::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return Snapshot{m_options, m_posts, m_options.advertisedBase.isEmpty() ? m_base : m_options.advertisedBase,
                    m_port};
}

// Picks the handler by path. The family listings are tried before the general branch because
// postsJsonAsE621 claims "/posts.json", which would otherwise go to respondDanbooru(). Paths are
// compared by their ends, so the board also works below a prefix.
TestBoard::Response TestBoard::respond(const RecordedRequest &request, const Admission &admission)
{
    const Snapshot s = snapshot();
    Response r;
    if (request.method != "GET" && request.method != "HEAD") {
        r = Response::text(405, "Only GET and HEAD are served.\n");
        r.headers.emplace_back("Allow", "GET, HEAD");
    } else if (request.path.endsWith(u"/profile.json")
               || (request.path.contains(u"/users/") && request.path.endsWith(u".json"))) {
        r = respondAccount(request, s);
    } else if (const auto family = familyListing(request.path, s.options)) {
        r = respondFamily(*family, request, s);
        if (s.options.listingFault == ListingFault::Drip)
            r.dripMs = std::max(s.options.dripIntervalMs, 1);
    } else if (request.path.endsWith(u"/index.php") || request.path.endsWith(u"/posts.json")) {
        r = request.path.endsWith(u"/index.php") ? respondGelbooru(request, s) : respondDanbooru(request, s);
        if (s.options.listingFault == ListingFault::Drip)
            r.dripMs = std::max(s.options.dripIntervalMs, 1);
    } else if (admission.file) {
        r = respondFile(request, admission, s);
    } else if (request.path == u"/") {
        r = Response::text(200, "Kestrelpix test board\n");
    } else {
        r = Response::text(404, "Nothing here.\n");
    }
    // Delays add up: a latency of 50, a file latency of 200 and delay=100 on the address make a
    // file wait 350 ms.
    r.delayMs += std::max(s.options.latencyMs, 0);
    if (admission.file)
        r.delayMs += std::max(s.options.fileLatencyMs, 0);
    // Goes to standard error, which keeps the program's standard output to its one address line.
    if (s.options.logRequests) {
        std::fprintf(stderr, "%s %s %d\n", request.method.constData(), qPrintable(request.path), r.status);
    }
    return r;
}

// Answers an account lookup, with Basic authentication against the "login:key" text in
// options.account.
TestBoard::Response TestBoard::respondAccount(const RecordedRequest &request, const Snapshot &s) const
{
    // A canned reply is sent whatever credentials came with the request, so a test can feed the
    // client any record it likes. Its header list is replaced because text() has already set a
    // plain-text type.
    if (s.options.accountRecordReply) {
        Response r = Response::text(200, *s.options.accountRecordReply);
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }
    const QByteArray expected = "Basic " + s.options.account.toUtf8().toBase64();
    const QString login = s.options.account.section(u':', 0, 0);
    // The account may see its own record by either address. Another user's name gives the same 401
    // as a wrong key, and so does a board that has no account set.
    const bool ownRecord = request.path.endsWith(u"/profile.json")
        || request.path.endsWith(QStringLiteral("/users/") + QString::fromLatin1(QUrl::toPercentEncoding(login)) + QStringLiteral(".json"));
    if (s.options.account.isEmpty() || request.header("authorization") != expected || !ownRecord)
        return Response::json(401, {{"success", false}, {"message", "You are not authorized to view this page."}});
    nlohmann::json record = {{"id", 7}, {"name", login.toStdString()}, {"level", 20}};
    if (s.options.accountBlacklist)
        record["blacklisted_tags"] = s.options.accountBlacklist->toStdString();
    return Response::json(200, record);
}

// Returns an answer that takes the place of the listing, or nothing when the listing should go
// ahead. A fixed fault comes first, then a set reply, then the counted failures, so an earlier one
// leaves the later ones untouched.
std::optional<TestBoard::Response> TestBoard::injectedListingFault(ListingKind kind, const RecordedRequest &request,
                                                                  const Snapshot &s)
{
    switch (s.options.listingFault) {
    case ListingFault::RedirectSameOrigin:
    case ListingFault::RedirectOtherOrigin:
        // The mark added to the new address ends the redirect after one hop; a request that
        // carries it falls through to the real listing.
        if (!request.hasQueryItem(QStringLiteral("redirected"))) {
            // Both names reach this board, but a client sees a different origin when the host's
            // text changes, which matters for the credentials it may send along.
            const QString host = s.options.listingFault == ListingFault::RedirectSameOrigin
                ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost");
            Response r = Response::text(302, "Moved.\n");
            r.headers.emplace_back("Location", QStringLiteral("http://%1:%2%3&redirected=1")
                                                   .arg(host).arg(s.port).arg(request.target).toLatin1());
            return r;
        }
        break;
    case ListingFault::RedirectWithoutLocation:
        return Response::text(302, "Moved somewhere.\n");
    case ListingFault::EndlessSpaces: {
        Response r;
        r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        r.endlessSpaces = true;
        return r;
    }
    // Dripping changes how an answer is sent, not what it says, so respond() sets it on the
    // finished listing.
    case ListingFault::Drip:
    case ListingFault::None:
        break;
    }

    // From here the board's live members are used and not the snapshot, because the failure count
    // is lowered and two requests must not use up the same failure.
    QMutexLocker lock(&m_mutex);
    if (m_listingReply) {
        Response r;
        r.status = m_listingReply->first;
        r.body = m_listingReply->second.first;
        r.headers.emplace_back("Content-Type", m_listingReply->second.second);
        return r;
    }
    if (m_listingFailuresLeft <= 0)
        return std::nullopt;
    --m_listingFailuresLeft;
    if (m_listingFailureStatus == 0) {
        // A good status and a full Content-Length, then half the body.
        Response cut = Response::json(200, nlohmann::json::array({{{"id", 1}, {"file_url", "/files/1.png"}},
                                                                  {{"id", 2}, {"file_url", "/files/2.png"}}}));
        cut.cutBody = true;
        return cut;
    }
    // Gelbooru reports an error as plain text, the other families as a JSON object, so a client's
    // own way of reading errors is put to use.
    Response r = kind != ListingKind::Gelbooru
        ? Response::json(m_listingFailureStatus, {{"success", false},
                                                  {"error", "TestBoard::InjectedFailure"},
                                                  {"message", "The test board was told to fail this request."}})
        : Response::text(m_listingFailureStatus, "The test board was told to fail this request.\n");
    // Zero is sent as a header of its own; only a negative value leaves it out.
    if (m_listingFailureRetryAfter >= 0)
        r.headers.emplace_back("Retry-After", QByteArray::number(m_listingFailureRetryAfter));
    return r;
}

// One page of posts, from the given records or generated ones. A beforeId of 0 means no bound, so
// callers with a bound that excludes everything must not pass it on as 0. `danbooru` picks the
// shape of generated posts; given records keep their own. `total`, which may be null, receives the
// number of posts before paging.
nlohmann::json TestBoard::pagePosts(const Snapshot &s, bool danbooru, qint64 offset, qint64 limit,
                                    qint64 beforeId, qint64 *total, const QString &search) const
{
    // With searchPosts off there are no terms and each record matches. Generated posts do not look
    // at the terms at all.
    const QStringList terms = s.options.searchPosts ? search.simplified().split(u' ', Qt::SkipEmptyParts) : QStringList();
    nlohmann::json page = nlohmann::json::array();
    offset = std::max<qint64>(offset, 0);
    if (s.posts) {
        // Given records: those whose id is below the bound, in their order.
        const std::string base = s.base.toStdString();
        qint64 listed = 0;
        for (const nlohmann::json &post : *s.posts) {
            // Under a bound, a record without a whole-number id cannot be compared and is left
            // out; without one it is listed as it is.
            if (beforeId > 0) {
                const auto id = post.is_object() ? post.find("id") : post.end();
                if (id == post.end() || !id->is_number_integer() || id->get<qint64>() >= beforeId)
                    continue;
            }
            if (!terms.isEmpty() && !matchesSearch(post, terms))
                continue;
            // Counts matches rather than records, so offset 2 and limit 2 give the third and
            // fourth match. The loop runs on past the page because `total` needs them all.
            if (listed >= offset && listed < offset + limit) {
                // Works on a copy, as the record is shared with other answers and its placeholder
                // must stay.
                nlohmann::json record = post;
                substituteBase(record, base);
                page.push_back(std::move(record));
            }
            ++listed;
        }
        if (total)
            *total = listed;
        return page;
    }

    // Generated posts: ids 1000 .. 1000 + count - 1, in one order or the other.
    const qint64 count = std::max<qint64>(s.options.postCount, 0);
    const qint64 top = 1000 + count - 1;
    qint64 first = 0;  // index of the listing's first post
    qint64 length = count;
    if (beforeId > 0) {
        // With five posts, 1000 to 1004, a bound of 1003 leaves three. Newest first, the listing
        // starts at index 2, so the ids run 1002, 1001, 1000; oldest first it starts at index 0.
        const qint64 below = std::clamp<qint64>(beforeId - 1000, 0, count); // ids under the bound
        first = s.options.newestFirst ? count - below : 0;
        length = below;
    }
    if (total)
        *total = length;
    // An offset past the end makes the loop run zero times, which gives an empty page and no
    // error.
    for (qint64 i = offset; i < std::min(length, offset + limit); ++i) {
        const qint64 position = first + i;
        page.push_back(generatedPost(s, danbooru, s.options.newestFirst ? top - position : 1000 + position));
    }
    return page;
}

// Everything in the record follows from the id and the settings, so the same post looks the same
// on every page and in every run.
nlohmann::json TestBoard::generatedPost(const Snapshot &s, bool danbooru, qint64 id) const
{
    const std::string base = s.base.toStdString();
    const std::string ext = s.options.fileExtension.toStdString();
    const std::string fileUrl = base + "/files/" + std::to_string(id) + (ext.empty() ? "" : "." + ext);
    const std::string md5 =
        s.options.listChecksums ? cachedMd5(id, fileSize(id, s.options.minSize, s.options.maxSize)) : std::string();
    // One mixed number serves three fields through different bits, so they do not move together:
    // widths from 320 to 1919, heights from 240 to 1439, scores from 0 to 499.
    const quint64 h = mix(quint64(id) ^ 0x57494454ULL);
    const int width = 320 + int(h % 1600);
    const int height = 240 + int((h >> 20) % 1200);
    const int score = int((h >> 40) % 500);
    const std::string tags = generatedTags(id, s.options.tagsPerPost);
    if (danbooru) {
        // The checksum is the zip's; the playable rendition is another file.
        const std::string large =
            ext == "zip" ? base + "/files/" + std::to_string(id) + ".webm?rendition=1" : fileUrl;
        nlohmann::json post = {{"id", id}, {"file_url", fileUrl}, {"large_file_url", large},
                               {"tag_string", tags}, {"rating", "g"}, {"image_width", width},
                               {"image_height", height}, {"file_ext", ext},
                               {"file_size", fileSize(id, s.options.minSize, s.options.maxSize)},
                               {"score", score}};
        // A board without checksums leaves the key out entirely, where an empty text would be a
        // value to compare with.
        if (!md5.empty())
            post["md5"] = md5;
        return post;
    }
    nlohmann::json post = {{"id", id}, {"file_url", fileUrl}, {"tags", tags},
                           {"rating", "general"}, {"width", width}, {"height", height},
                           {"score", score}, {"source", ""}};
    if (!md5.empty())
        post[s.options.gelbooruHashKey ? "hash" : "md5"] = md5;
    return post;
}

// Fills the cache for the ids that pagePosts() generates, using the present size limits. After a
// change of limits the sizes differ, so those checksums are worked out anew when first listed.
void TestBoard::prepareChecksums() const
{
    const Snapshot s = snapshot();
    // Past this many, the board is not meant for measuring anyway.
    const qint64 count = std::min(s.options.postCount, 100'000);
    for (qint64 i = 0; i < count; ++i)
        cachedMd5(1000 + i, fileSize(1000 + i, s.options.minSize, s.options.maxSize));
}

// The size is part of the key, since the same id gives another file under other limits. The cache
// has a lock of its own, so a long hash does not block the settings and counters; another listing
// that needs a checksum waits.
std::string TestBoard::cachedMd5(qint64 id, qint64 size) const
{
    QMutexLocker lock(&m_md5Mutex);
    auto found = m_md5s.find({id, size});
    if (found == m_md5s.end())
        found = m_md5s.emplace(std::pair{id, size}, fileMd5(id, size).toStdString()).first;
    return found->second;
}

TestBoard::Response TestBoard::respondGelbooru(const RecordedRequest &request, const Snapshot &s)
{
    if (auto fault = injectedListingFault(ListingKind::Gelbooru, request, s))
        return *fault;
    // The three fixed parameters of a post listing must all be there; anything else on this path
    // is answered with 404.
    if (request.queryValue(QStringLiteral("page")) != u"dapi" || request.queryValue(QStringLiteral("s")) != u"post"
        || request.queryValue(QStringLiteral("q")) != u"index")
        return Response::text(404, "Unknown request.\n");
    if (request.queryValue(QStringLiteral("json")) != u"1")
        return Response::text(400, "This board only answers with json=1.\n");
    // The key just has to be present and the user id numeric; neither is compared with a stored
    // value.
    if (s.options.requireGelbooruKey
        && (request.queryValue(QStringLiteral("api_key")).isEmpty()
            || !isDigits(request.queryValue(QStringLiteral("user_id")))))
        return Response::text(401, "Missing authentication: send your api_key and numeric user_id.\n");

    const qint64 limit = std::clamp<qint64>(intParam(request, QStringLiteral("limit"), 100), 1, 100);
    // Pages count from 0, so pid 2 at limit 50 starts at offset 100. The upper clamp keeps the
    // product far from overflowing.
    const qint64 pid = std::clamp<qint64>(intParam(request, QStringLiteral("pid"), 0), 0, 1'000'000'000);
    const qint64 offset = pid * limit;
    // A set lastNumberedPage replaces the offset rule and counts pages: with 3, pids 0, 1 and 2
    // are served.
    const bool tooDeep = s.options.lastNumberedPage > 0 ? pid >= s.options.lastNumberedPage
                                                        : offset > kGelbooruDeepestOffset;
    // Sent with status 200 and as plain text, so a client has to look at the body to see that this
    // is no list.
    if (tooDeep)
        return Response::text(200, "Too deep! Pull it back some.\n");
    qint64 total = 0;
    nlohmann::json posts;
    const QString tags = request.queryValue(QStringLiteral("tags"));
    // A bound of 0 finds nothing and is answered here, because pagePosts() would take 0 for no
    // bound and list everything.
    if (const std::optional<qint64> bound = gelbooruIdBound(tags))
        posts = *bound > 0 ? pagePosts(s, false, offset, limit, *bound, &total, tags) : nlohmann::json::array();
    else
        posts = pagePosts(s, false, offset, limit, 0, &total, tags);

    // In this form an empty result is an empty body, not an empty JSON array.
    if (s.options.gelbooruBareArray) {
        if (posts.empty())
            return Response::text(200, QByteArray());
        return Response::json(200, posts);
    }
    // An empty result has no "post" key at all, while the attributes still report the total.
    nlohmann::json reply = {{"@attributes", {{"limit", limit}, {"offset", offset}, {"count", total}}}};
    if (!posts.empty())
        reply["post"] = std::move(posts);
    return Response::json(200, reply);
}

TestBoard::Response TestBoard::respondDanbooru(const RecordedRequest &request, const Snapshot &s)
{
    if (auto fault = injectedListingFault(ListingKind::Danbooru, request, s))
        return *fault;
    const int tagLimit = s.options.danbooruTagLimit;
    const QString tags = request.queryValue(QStringLiteral("tags"));
    // Each word counts, metatags and "-" terms included.
    const qsizetype tagCount = tags.simplified().split(u' ', Qt::SkipEmptyParts).size();
    if (tagLimit > 0 && tagCount > tagLimit) {
        return Response::json(422, {{"success", false},
                                    {"error", "PostQuery::TagLimitError"},
                                    {"message", "You cannot search for more than " + std::to_string(tagLimit)
                                                    + " tags at a time."}});
    }
    const QString pageText = request.queryValue(QStringLiteral("page"));
    const qint64 limit = std::clamp<qint64>(intParam(request, QStringLiteral("limit"), 20), 1, 200);
    // "b<id>": the page below that id, at any depth.
    if (pageText.startsWith(u'b') && isDigits(pageText.mid(1)) && pageText.size() <= 20) {
        // Up to 19 digits get here; a number that overflows converts to 0, which is answered with
        // an empty list just like "b0".
        const qint64 beforeId = pageText.mid(1).toLongLong();
        return Response::json(200, beforeId > 0 ? pagePosts(s, true, 0, limit, beforeId, nullptr, tags)
                                                : nlohmann::json::array());
    }
    // Pages count from 1, and anything lower or unreadable counts as 1: page 3 at limit 20 starts
    // at offset 40.
    const qint64 page = std::max<qint64>(intParam(request, QStringLiteral("page"), 1), 1);
    const qint64 lastPage = s.options.lastNumberedPage > 0 ? s.options.lastNumberedPage : 1000;
    // Beyond the last numbered page the answer is an error and not an empty list; the "b" form
    // above has no such limit.
    if (page > lastPage) {
        return Response::json(410, {{"success", false},
                                    {"error", "PaginationExtension::PaginationError"},
                                    {"message", "You cannot go beyond page " + std::to_string(lastPage)
                                                    + ". Narrow your search instead."}});
    }
    return Response::json(200, pagePosts(s, true, (page - 1) * limit, limit, 0, nullptr, tags));
}

// Serves one file, with its query asking for the faults. Checks run in order and the first that
// applies answers: redirect, status, flaky, web page, then the file itself with its corruption,
// encoding and pace. Nothing is looked up: any numeric id has a file, listed or not.
TestBoard::Response TestBoard::respondFile(const RecordedRequest &request, const Admission &admission,
                                           const Snapshot &s) const
{
    // The id is what stands between "/files/" (seven characters) and the first dot, so "1000.webm"
    // and "1000" are the same file. At most 15 digits are taken, which cannot overflow.
    const QString name = request.path.mid(request.path.lastIndexOf(u"/files/") + 7);
    const qsizetype dot = name.indexOf(u'.');
    const QString idText = dot < 0 ? name : name.left(dot);
    if (!isDigits(idText) || idText.size() > 15)
        return Response::text(404, "No such file.\n");
    const qint64 id = idText.toLongLong();

    // Faults come first in the order a client would meet them.
    const qint64 redirects = intParam(request, QStringLiteral("redirect"), 0);
    const QString scheme = request.queryValue(QStringLiteral("redirectscheme"));
    if (redirects > 0 || !scheme.isEmpty()) {
        const auto plain = [](const QString &text, QStringView extra) {
            return std::all_of(text.cbegin(), text.cend(), [&](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                    || extra.contains(c);
            });
        };
        // The text goes into a header, so only characters that a scheme may contain get through.
        if (!plain(scheme, u"+-."))
            return Response::text(400, "Bad redirect parameters.\n");
        const bool lastHop = redirects <= 1;
        // There is a query for certain, since one of its values led into this branch.
        const qsizetype question = request.target.indexOf(u'?');
        QStringList kept;
        for (const QString &piece : request.target.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
            const QString key = piece.section(u'=', 0, 0);
            if (key == u"redirect")
                continue;
            if (lastHop && key == u"redirectscheme")
                continue;
            kept.append(piece);
        }
        if (!lastHop)
            kept.append(QStringLiteral("redirect=%1").arg(redirects - 1));
        // The asked-for scheme is used on the last hop alone; the hops before it must stay on http
        // to come back here.
        const QString location = (lastHop && !scheme.isEmpty() ? scheme : QStringLiteral("http"))
            + QStringLiteral("://127.0.0.1")
            + u':' + QString::number(s.port) + request.path
            + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
        Response r = Response::text(302, "Moved.\n");
        r.headers.emplace_back("Location", location.toLatin1());
        return r;
    }

    // Values outside 100 to 999 are ignored, as a status line has room for three digits.
    const qint64 status = intParam(request, QStringLiteral("status"), 0);
    if (status >= 100 && status <= 999)
        return Response::text(int(status), "Status " + QByteArray::number(status) + " as asked.\n");

    // Fails the first requests for this exact target and then serves the file: with flaky=2 the
    // third try succeeds. Another query is another target with its own count.
    if (admission.count <= intParam(request, QStringLiteral("flaky"), 0)) {
        const bool tooMany = request.queryValue(QStringLiteral("status429")) == u"1";
        Response r = Response::text(tooMany ? 429 : 503, "Try again later.\n");
        const qint64 retryAfter = intParam(request, QStringLiteral("retryafter"), -1);
        const qint64 retryAfterDate = intParam(request, QStringLiteral("retryafterdate"), -1);
        // Seconds win over the date when both are given; with neither, the client has to choose
        // its own wait.
        if (retryAfter >= 0)
            r.headers.emplace_back("Retry-After", QByteArray::number(retryAfter));
        else if (retryAfterDate >= 0)
            r.headers.emplace_back("Retry-After", httpDate(QDateTime::currentDateTimeUtc().addSecs(retryAfterDate)));
        return r;
    }

    // type= wins over the extension, as with a host whose addresses lie.
    QString type = request.queryValue(QStringLiteral("type"));
    if (type.isEmpty() && dot >= 0)
        type = name.mid(dot + 1);
    // With a slash the text is a media type and used as it is; otherwise it is looked up as an
    // extension, so "type=png" gives "image/png".
    const QByteArray contentType = type.contains(u'/') ? type.toLatin1() : contentTypeForExtension(type);
    const QString webpage = request.queryValue(QStringLiteral("webpage"));
    // The value "typed" declares the page as HTML; any other value sends the same page under the
    // file's own type, which a client can only catch by looking at the bytes.
    if (!webpage.isEmpty()) {
        Response page;
        page.headers.emplace_back("Content-Type", webpage == u"typed" ? "text/html; charset=utf-8" : contentType);
        page.body = kWebPage;
        return page;
    }
    const auto corrupted = s.options.corruptFiles.find(id);
    // The query and the board's own table may both ask for corruption; the larger count holds. A
    // count of 1 spoils the first request for the target and lets a retry succeed.
    const qint64 corruptCount = std::max<qint64>(
        intParam(request, QStringLiteral("corrupt"), 0),
        corrupted == s.options.corruptFiles.end() ? 0 : corrupted->second);
    const bool otherBytes =
        admission.count <= corruptCount || request.queryValue(QStringLiteral("rendition")) == u"1";

    Response r;
    r.headers.emplace_back("Content-Type", contentType);
    r.stream = true;
    // Another id's bytes: the same length, and a different checksum.
    r.fileId = otherBytes ? id ^ kOtherBytes : id;
    // size=0 is a valid empty file, which is why "not given" has to be -1. Anything negative falls
    // back to the generated size.
    r.contentLength = std::max<qint64>(intParam(request, QStringLiteral("size"), -1), -1);
    if (r.contentLength < 0)
        r.contentLength = fileSize(id, s.options.minSize, s.options.maxSize);
    r.sendBytes = r.contentLength;
    const QString gzip = request.queryValue(QStringLiteral("gzip"));
    // Compression needs the whole body in memory, so nothing is streamed, and the announced length
    // is that of the compressed bytes. "bad" sends plain bytes under a gzip header, and "zeros"
    // makes a small transfer that unpacks to a large one. The pacing and fault parameters below
    // are not read in this case.
    if (!gzip.isEmpty()) {
        r.stream = false;
        r.body = gzip == u"zeros" ? QByteArray(r.contentLength, '\0') : fileBody(r.fileId, r.contentLength);
        if (gzip != u"bad")
            r.body = gzipped(r.body);
        r.headers.emplace_back("Content-Encoding", "gzip");
        return r;
    }
    if (request.queryValue(QStringLiteral("drip")) == u"1")
        r.dripMs = std::max(s.options.dripIntervalMs, 1);
    // Half the bytes go out while the whole length is announced. A stall then leaves the client
    // waiting for its own timeout, and a cut shows at once as a closed connection. When both are
    // given, the stall wins.
    if (request.queryValue(QStringLiteral("stall")) == u"1") {
        r.sendBytes = r.contentLength / 2;
        r.end = Response::End::Stall;
    } else if (request.queryValue(QStringLiteral("cut")) == u"1") {
        r.sendBytes = r.contentLength / 2;
        r.end = Response::End::Close;
    }
    // A rate on the address overrides the board's, and rate=0 lifts the cap for this one file.
    r.rate = std::max<qint64>(intParam(request, QStringLiteral("rate"), s.options.rateBytesPerSecond), 0);
    // Set here, while respond() adds the board's latencies afterwards.
    r.delayMs = int(std::clamp<qint64>(intParam(request, QStringLiteral("delay"), 0), 0, 3'600'000));
    return r;
}

// The families beyond Gelbooru and Danbooru.

namespace {

// Builds the whole body for one hash and keeps no result, unlike cachedMd5(); a listing pays for
// it with every post.
QByteArray hexHash(qint64 id, qint64 size, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(TestBoard::fileBody(id, size), algorithm).toHex();
}

std::vector<std::string> spaced(const std::string &text)
{
    std::vector<std::string> words;
    for (const QString &word : QString::fromStdString(text).split(u' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

// The tightest bound a search's terms put on ids, as the id below which
// posts are listed: `prefix` followed by digits, plus `inclusive` when the
// bound holds the id itself. A bound that is no number finds nothing (0).
std::optional<qint64> idBound(const QStringList &terms, const QString &prefix, bool inclusive)
{
    std::optional<qint64> bound;
    for (const QString &term : terms) {
        if (!term.startsWith(prefix))
            continue;
        const QString digits = term.mid(prefix.size());
        // An inclusive bound is raised by one to fit "listed below": "id:..1500" gives 1501, while
        // "id:<1500" gives 1500.
        const qint64 value = isDigits(digits) && digits.size() <= 18 ? digits.toLongLong() + (inclusive ? 1 : 0) : 0;
        bound = std::min(bound.value_or(value), value);
    }
    return bound;
}

// The forms reshaped() can produce. Gelbooru and Danbooru are missing because generatedPost()
// writes those itself.
enum class Shape { E621, Moebooru, Szurubooru, Philomena };

// A generated post (in Danbooru's shape) in the shape of another family.
nlohmann::json reshaped(Shape shape, const nlohmann::json &post, bool checksums)
{
    // Reads fields that only the Danbooru form of generatedPost() has, such as file_ext and
    // file_size; a record without them would not get through here.
    const qint64 id = post["id"].get<qint64>();
    const qint64 size = post["file_size"].get<qint64>();
    const std::string ext = post["file_ext"].get<std::string>();
    const std::vector<std::string> tags = spaced(post["tag_string"].get<std::string>());
    // value() with a default is needed because the key is missing when the board lists no
    // checksums.
    const std::string md5 = checksums ? post.value("md5", std::string()) : std::string();
    switch (shape) {
    case Shape::E621: {
        nlohmann::json file = {{"url", post["file_url"]}, {"ext", ext}, {"size", size},
                               {"width", post["image_width"]}, {"height", post["image_height"]}};
        if (!md5.empty())
            file["md5"] = md5;
        // Here the file's details sit in an object of their own, tags are grouped by category, and
        // the score is split in three.
        return {{"id", id}, {"file", file}, {"tags", {{"general", tags}, {"artist", nlohmann::json::array()}}},
                {"rating", "s"}, {"sources", nlohmann::json::array()}, {"flags", {{"deleted", false}}},
                {"score", {{"up", post["score"]}, {"down", 0}, {"total", post["score"]}}}};
    }
    case Shape::Moebooru: { // no file_ext, as on the boards that leave it out
        nlohmann::json record = {{"id", id}, {"tags", post["tag_string"]}, {"file_url", post["file_url"]},
                                 {"jpeg_url", post["file_url"].get<std::string>() + "?rendition=1"},
                                 {"file_size", size}, {"rating", "s"}, {"source", ""},
                                 {"width", post["image_width"]}, {"height", post["image_height"]},
                                 {"score", post["score"]}};
        if (!md5.empty())
            record["md5"] = md5;
        return record;
    }
    case Shape::Szurubooru: { // its file relative to the site's root
        nlohmann::json tagObjects = nlohmann::json::array();
        // Tags are objects with a list of names here, not plain words.
        for (const std::string &tag : tags)
            tagObjects.push_back({{"names", {tag}}, {"category", "default"}, {"usages", 1}});
        nlohmann::json record = {{"id", id}, {"contentUrl", "files/" + std::to_string(id) + (ext.empty() ? "" : "." + ext)},
                                 {"fileSize", size}, {"canvasWidth", post["image_width"]},
                                 {"canvasHeight", post["image_height"]}, {"safety", "safe"}, {"tags", tagObjects},
                                 {"score", post["score"]}, {"source", nullptr}};
        // The checksums must be those of the bytes that respondFile() sends for this id and size,
        // so they come from the same pattern.
        if (checksums) {
            record["checksum"] = hexHash(id, size, QCryptographicHash::Sha1).toStdString();
            record["checksumMD5"] = md5;
        }
        return record;
    }
    case Shape::Philomena:
        break;
    }
    // Philomena
    nlohmann::json record = {{"id", id}, {"view_url", post["file_url"]}, {"format", ext}, {"size", size},
                             {"width", post["image_width"]}, {"height", post["image_height"]},
                             {"tags", tags}, {"hidden_from_users", false}, {"score", post["score"]},
                             {"source_url", nullptr}};
    if (checksums) {
        record["sha512_hash"] = hexHash(id, size, QCryptographicHash::Sha512).toStdString();
        // The upload's, before the board optimised it: other bytes.
        record["orig_sha512_hash"] = hexHash(id ^ kOtherBytes, size, QCryptographicHash::Sha512).toStdString();
    }
    return record;
}

} // namespace

// Recognises the listing by the end of its path. Nothing returned means the path is none of these
// families', and respond() goes on with its other branches.
std::optional<TestBoard::ListingKind> TestBoard::familyListing(const QString &path, const Options &options)
{
    if (path.endsWith(u"/posts.json") && options.postsJsonAsE621)
        return ListingKind::E621;
    if (path.endsWith(u"/post.json"))
        return ListingKind::Moebooru;
    if (path.endsWith(u"/api/posts/") || path.endsWith(u"/api/posts"))
        return ListingKind::Szurubooru;
    if (path.endsWith(u"/api/v1/json/search/images"))
        return ListingKind::Philomena;
    return std::nullopt;
}

// Injected faults are tried before any handler, as they are for Gelbooru and Danbooru, so a test
// can use them with each family.
TestBoard::Response TestBoard::respondFamily(ListingKind kind, const RecordedRequest &request, const Snapshot &s)
{
    if (auto fault = injectedListingFault(kind, request, s))
        return *fault;
    switch (kind) {
    case ListingKind::E621:
        return respondE621(request, s);
    case ListingKind::Moebooru:
        return respondMoebooru(request, s);
    case ListingKind::Szurubooru:
        return respondSzurubooru(request, s);
    // Philomena is the one kind left here, since familyListing() returns no others than these
    // four.
    default:
        return respondPhilomena(request, s);
    }
}

nlohmann::json TestBoard::familyPage(ListingKind kind, const Snapshot &s, qint64 offset, qint64 limit,
                                     qint64 beforeId, qint64 *total) const
{
    // Asks for the Danbooru form, which reshaped() starts from. No search text is handed on, so
    // for these families only the id bound narrows the list.
    nlohmann::json page = pagePosts(s, true, offset, limit, beforeId, total);
    // Given records are passed on as they are, so a test must write them in the family's own form.
    if (s.posts)
        return page;
    const Shape shape = kind == ListingKind::E621         ? Shape::E621
                        : kind == ListingKind::Moebooru   ? Shape::Moebooru
                        : kind == ListingKind::Szurubooru ? Shape::Szurubooru
                                                          : Shape::Philomena;
    for (nlohmann::json &post : page)
        post = reshaped(shape, post, s.options.listChecksums);
    return page;
}

TestBoard::Response TestBoard::respondE621(const RecordedRequest &request, const Snapshot &s)
{
    const qint64 limit = intParam(request, QStringLiteral("limit"), 75);
    // A limit out of range is refused here and not clamped, so a client that asks for too much
    // gets an error.
    if (limit < 1 || limit > 320)
        return Response::json(410, {{"success", false}, {"reason", "Limit must be between 0 and 320."}});
    const QString pageText = request.queryValue(QStringLiteral("page"));
    if (pageText.startsWith(u'b') && isDigits(pageText.mid(1)) && pageText.size() <= 20) {
        // Works as in respondDanbooru(): 0 or an overflowing number gives an empty list, not an
        // unbounded one.
        const qint64 beforeId = pageText.mid(1).toLongLong();
        return Response::json(200, {{"posts", beforeId > 0 ? familyPage(ListingKind::E621, s, 0, limit, beforeId, nullptr)
                                                             : nlohmann::json::array()}});
    }
    const qint64 page = std::max<qint64>(intParam(request, QStringLiteral("page"), 1), 1);
    const qint64 lastPage = s.options.lastNumberedPage > 0 ? s.options.lastNumberedPage : 750;
    if (page > lastPage) {
        return Response::json(410, {{"success", false},
                                    {"reason", "You cannot go beyond page " + std::to_string(lastPage)
                                                   + ". Try narrowing your search terms."}});
    }
    return Response::json(200, {{"posts", familyPage(ListingKind::E621, s, (page - 1) * limit, limit, 0, nullptr)}});
}

TestBoard::Response TestBoard::respondMoebooru(const RecordedRequest &request, const Snapshot &s)
{
    const qint64 limit = std::clamp<qint64>(intParam(request, QStringLiteral("limit"), 40), 1, 1000);
    const qint64 page = std::max<qint64>(intParam(request, QStringLiteral("page"), 1), 1);
    const QStringList terms = request.queryValue(QStringLiteral("tags")).simplified().split(u' ', Qt::SkipEmptyParts);
    const std::optional<qint64> bound = idBound(terms, QStringLiteral("id:<"), false);
    // Has to be answered here, because familyPage() takes 0 to mean no bound.
    if (bound && *bound <= 0)
        return Response::json(200, nlohmann::json::array());
    return Response::json(200, familyPage(ListingKind::Moebooru, s, (page - 1) * limit, limit, bound.value_or(0), nullptr));
}

TestBoard::Response TestBoard::respondSzurubooru(const RecordedRequest &request, const Snapshot &s)
{
    // The API shares its addresses with the web application.
    if (!request.header("accept").contains("application/json"))
        return Response::text(200, "<!DOCTYPE html><html><head><title>szurubooru</title></head></html>");
    // Refused when out of range, as this family reports it, instead of being lowered without a
    // word.
    const qint64 limit = intParam(request, QStringLiteral("limit"), 100);
    if (limit < 1 || limit > 100) {
        return Response::json(400, {{"name", "InvalidParameterError"}, {"title", "Invalid parameter"},
                                    {"description", "Parameter \"limit\" must be between 1 and 100."}});
    }
    const qint64 offset = std::max<qint64>(intParam(request, QStringLiteral("offset"), 0), 0);
    const QString query = request.queryValue(QStringLiteral("query"));
    // This family's bound includes the id it names, so idBound() is told to raise it by one.
    const std::optional<qint64> bound = idBound(query.simplified().split(u' ', Qt::SkipEmptyParts), QStringLiteral("id:.."), true);
    // Filled by familyPage() with the number of posts under the bound; it stays 0 when the bound
    // excludes everything.
    qint64 total = 0;
    nlohmann::json results = bound && *bound <= 0 ? nlohmann::json::array()
                                                  : familyPage(ListingKind::Szurubooru, s, offset, limit, bound.value_or(0), &total);
    return Response::json(200, {{"query", query.toStdString()}, {"offset", offset}, {"limit", limit},
                                {"total", total}, {"results", std::move(results)}});
}

TestBoard::Response TestBoard::respondPhilomena(const RecordedRequest &request, const Snapshot &s)
{
    const qint64 perPage = std::clamp<qint64>(intParam(request, QStringLiteral("per_page"), 15), 1, 50);
    const qint64 page = std::max<qint64>(intParam(request, QStringLiteral("page"), 1), 1);
    // Terms are separated by commas and may contain spaces, so they are trimmed one by one instead
    // of being split at blanks.
    QStringList terms = request.queryValue(QStringLiteral("q")).split(u',', Qt::SkipEmptyParts);
    for (QString &term : terms)
        term = term.trimmed();
    // An empty search finds nothing here, where the other families list everything.
    if (terms.isEmpty())
        return Response::json(200, {{"images", nlohmann::json::array()}, {"total", 0}, {"interactions", nlohmann::json::array()}});
    const std::optional<qint64> bound = idBound(terms, QStringLiteral("id.lt:"), false);
    qint64 total = 0;
    // Pages count from 1. A bound of 0 is again kept from familyPage(), and the total then stays
    // 0.
    nlohmann::json images = bound && *bound <= 0
                                ? nlohmann::json::array()
                                : familyPage(ListingKind::Philomena, s, (page - 1) * perPage, perPage, bound.value_or(0), &total);
    return Response::json(200, {{"images", std::move(images)}, {"total", total}, {"interactions", nlohmann::json::array()}});
}

} // namespace kestrelpix::testing
