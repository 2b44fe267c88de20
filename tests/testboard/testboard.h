#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;

namespace kestrelpix::testing {

// A fault every listing reply shows until the option is changed.
enum class ListingFault {
    None,
    RedirectSameOrigin,      // 302 to the same address on the same origin, then the listing
    RedirectOtherOrigin,     // 302 to the same address on "localhost" instead of 127.0.0.1
    RedirectWithoutLocation, // 302 without a Location header
    EndlessSpaces,           // 200, chunked: "[" and then unthrottled 1 MiB chunks of spaces
    Drip,                    // the listing one byte at a time, dripIntervalMs apart
};

// What the board serves. Everything can be changed while it runs; a response
// already started keeps the values it started with.
struct TestBoardOptions {
    // Generated posts: post number i (0-based, in listing order) has id
    // 1000 + i, so ids ascend through the pages.
    int postCount = 20;
    // Tags of each generated post: 0 for three ("kestrelpix test_board
    // post_<id>"); else "kestrelpix" and the rest drawn from a vocabulary of
    // 5000 shared by all posts, as on a real board. At most 1000.
    int tagsPerPost = 0;
    // When set, these records are listed instead of generated ones. The text
    // "{base}" inside any string value becomes the board's base URL.
    std::optional<std::vector<nlohmann::json>> posts;
    // Given records are searched as a board does: a listing holds only those
    // with every plain tag of its search ("tag_string" or "tags"), none of its
    // "-tag"s, and the rating a "rating:" word names (its first letter).
    bool searchPosts = false;
    // File sizes are spread deterministically over [minSize, maxSize].
    qint64 minSize = 2048;
    qint64 maxSize = 16384;
    QString fileExtension = QStringLiteral("png"); // of generated file addresses
    int latencyMs = 0;              // delay before every response
    int fileLatencyMs = 0;          // added before every file response: a slow file host
    qint64 rateBytesPerSecond = 0;  // per response; 0 = unlimited
    bool requireGelbooruKey = false;
    bool gelbooruBareArray = false; // older compatible software: a bare array
    int danbooruTagLimit = 0;       // 0 = no limit
    // The last numbered page a board serves before refusing deeper ones, as
    // that family refuses; 0 = where the real boards stop. Lowering it lets a
    // few tens of posts reach the limit.
    int lastNumberedPage = 0;
    ListingFault listingFault = ListingFault::None;
    // Serve HTTPS with a certificate for 127.0.0.1 signed by the test
    // authority in tlsAuthorityFile(). Fixed at construction.
    bool tls = false;
    int dripIntervalMs = 300;       // for ListingFault::Drip and drip=1
    // Real boards list the newest post first. When set, generated post i
    // has id 1000 + postCount - 1 - i, so ids descend through the pages.
    bool newestFirst = false;
    // Gelbooru records name their checksum "hash" instead of "md5".
    bool gelbooruHashKey = false;
    // Some boards and older compatible software list no checksum at all.
    bool listChecksums = true;
    // The address the listings give for this board (file addresses and
    // "{base}"), when it is not its own: a name only a proxy reaches, say.
    // Requests in absolute form, as clients send them to a proxy, are served.
    QString advertisedBase;
    // Post id -> how many of the first requests for its generated file get
    // other bytes than the listed checksum belongs to (INT_MAX: all of them).
    std::map<qint64, int> corruptFiles;
    // /posts.json answers as e621 does instead of as Danbooru.
    bool postsJsonAsE621 = false;
    // The account whose record the board serves ("login:key", as HTTP
    // Basic credentials); any other request for it gets 401.
    QString account;
    // That account's own blacklist ("blacklisted_tags"), or none at all.
    std::optional<QString> accountBlacklist;
    // Served (200, as JSON) for the account's record instead, whoever asks.
    std::optional<QByteArray> accountRecordReply;
    bool recordRequests = true;     // keep every request for requests()
    bool logRequests = false;       // one line per request on stderr (path only)
};

// One request as the board received it.
struct RecordedRequest {
    quint64 connection = 0; // 1, 2, ... in order of acceptance
    QByteArray method;
    QByteArray version;     // "HTTP/1.1"
    QString target;         // path and query exactly as sent
    QString path;           // without the query, not decoded
    QList<std::pair<QString, QString>> query; // form-decoded ("+" is a space)
    QHash<QByteArray, QByteArray> headers;     // names lower-cased
    qint64 receivedAtMs = 0; // on a monotonic clock, for the gaps between requests

    QByteArray header(QByteArrayView name) const; // any case; empty if missing
    QString queryValue(const QString &key) const;  // first value; null if missing
    bool hasQueryItem(const QString &key) const;
};

class TestBoardConnection;

// A small HTTP/1.1 server on 127.0.0.1 speaking the listing formats of the
// board families and serving generated files with injectable faults.
//
// The object lives on one thread (its own event loop does all the serving);
// the option setters and the observation functions may be called from any
// thread.
//
// Listings (any path prefix is accepted before the file name):
//   /index.php?page=dapi&s=post&q=index&json=1&pid=P&limit=L
//     {"@attributes":{"limit","offset","count"},"post":[...]}, pid 0-based,
//     limit 1..100 (default 100), no "post" member past the end; with
//     gelbooruBareArray a bare array, and an empty body past the end.
//   /posts.json?tags=T&page=P&limit=L
//     a bare array, page 1-based, limit 1..200 (default 20), [] past the
//     end; 422 over danbooruTagLimit tags, 410 past page 1000.
//   /posts.json as e621 (postsJsonAsE621): {"posts":[...]}, limit 1..320
//     (default 75; above it 410), 410 past page 750, "page=b<id>".
//   /post.json?tags=T&page=P&limit=L (Moebooru): a bare array, limit
//     1..1000 (default 40), an "id:<N" tag bounds it.
//   /api/posts/?offset=O&limit=L&query=Q (szurubooru): {"results":[...],
//     "total",...}, limit 1..100 (default 100; above it 400), only with
//     Accept: application/json; "id:..N" bounds it; contentUrl is relative
//     to the site's root; "checksum" is SHA-1.
//   /api/v1/json/search/images?q=Q&page=P&per_page=N (Philomena):
//     {"images":[...],"total"}, per_page 1..50 (default 15), an empty q
//     matches nothing and "*" everything, an "id.lt:N" term bounds it;
//     "sha512_hash" is the SHA-512 of the file.
// The new families list generated posts in their own shapes; given posts
// are listed as they are.
// Deep listings are refused as on the real boards: Gelbooru offsets
// (pid * limit) past 20000 get a short text instead of JSON (with
// lastNumberedPage, pages past it are refused the same ways). Past those
// limits both boards page by id: Danbooru "page=b<id>" and a Gelbooru tag
// "id:<<id>" list only the posts with smaller ids ("id:<" with anything but
// digits matches nothing). Generated records carry the MD5 of the file the
// board serves for them (Danbooru "md5", Gelbooru "md5" or "hash"); for a
// Danbooru zip, large_file_url is a rendition with other bytes.
// The account's record: /profile.json (Danbooru) and /users/<login>.json
// (e621), {"name","blacklisted_tags",...} for the `account` option's
// credentials alone, 401 with a JSON message otherwise.
// Files: /files/<id>.<ext> or /files/<id>; the content type follows the
// extension, or type=EXT or type=MIME when given. Query parameters, checked
// in this order:
//   redirect=N        302 (absolute Location) N times, then the file;
//   redirectscheme=S  the last redirect goes to S://...  (e.g. ftp);
//   status=N          answer N with a short text body;
//   flaky=K           the first K requests of this exact path and query get
//                     503 (429 with status429=1; Retry-After: S with
//                     retryafter=S, or as an HTTP date S seconds ahead with
//                     retryafterdate=S); resetStats() starts the count anew;
//   corrupt=K         the first K requests of this exact path and query get
//                     other bytes (same size) than fileMd5() describes;
//   rendition=1       other bytes (same size), for every request;
//   size=B            body size instead of fileSize(id);
//   webpage=typed     an HTML page as text/html instead of the file;
//   webpage=untyped   the same page under the file's own content type;
//   gzip=1            the file gzip-compressed, with Content-Encoding: gzip,
//                     though the client asked for none;
//   gzip=bad          Content-Encoding: gzip over bytes that are not gzip;
//   gzip=zeros        size=B zero bytes, gzip-compressed (a bomb when large);
//   stall=1           headers and half the body, then silence, connection open;
//   cut=1             full Content-Length, half the body, then close;
//   drip=1            the body one byte at a time, dripIntervalMs apart;
//   rate=B            bytes per second for this response;
//   delay=MS          added to the latency before this response.
class TestBoard : public QObject
{
    Q_OBJECT

public:
    using Options = TestBoardOptions;

    explicit TestBoard(const Options &options = {}, QObject *parent = nullptr);
    ~TestBoard() override;

    // Call on the board's own thread. Port 0 takes any free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT" ("https://" with tls)
    // The PEM file of the authority that signed the board's certificate.
    static QString tlsAuthorityFile();
    // "<base>/files/<id>.<ext>" with the configured extension, then "?query".
    QString fileUrl(qint64 id, const QString &query = {}) const;

    Options options() const;
    void setOptions(const Options &options);
    void setPosts(std::vector<nlohmann::json> posts);
    void setGeneratedPosts(int count);
    void setLatencyMs(int ms);
    void setRateBytesPerSecond(qint64 rate);
    void setRequireGelbooruKey(bool required);
    void setGelbooruBareArray(bool bare);
    void setDanbooruTagLimit(int limit);
    void setListingFault(ListingFault fault);
    // The next `count` listing requests (either board) fail with `status`,
    // with Retry-After when retryAfterSeconds >= 0. Status 0: a 200 reply
    // whose body is cut off halfway by a closed connection.
    void failNextListings(int count, int status = 503, int retryAfterSeconds = -1);
    // Every listing request gets exactly this reply until cleared.
    void setListingReply(int status, const QByteArray &body,
                         const QByteArray &contentType = QByteArrayLiteral("text/plain"));
    void clearListingReply();

    // Deterministic file contents: the bytes of file `id` do not depend on
    // the size asked for, so a shorter body is a prefix of a longer one.
    qint64 fileSize(qint64 id) const;
    static qint64 fileSize(qint64 id, qint64 minSize, qint64 maxSize);
    static QByteArray fileBody(qint64 id, qint64 size);
    // Lower-case hex MD5 of fileBody(id, size).
    static QByteArray fileMd5(qint64 id, qint64 size);
    // Works out the checksums of the generated files (the first 100,000) now
    // rather than in the first listings that name them: large files are slow.
    void prepareChecksums() const;
    static QByteArray fileChunk(qint64 id, qint64 offset, qint64 length);
    // Zero-copy view of the file's bytes from `offset`, at most maxLength
    // long and possibly shorter; valid for the life of the program.
    static QByteArrayView fileSlice(qint64 id, qint64 offset, qint64 maxLength);
    static QByteArray contentTypeForExtension(const QString &extension);

    // Observation.
    QList<RecordedRequest> requests() const;
    int requestCount(const QString &target) const;  // exact path and query
    int pathRequestCount(const QString &path) const; // any query
    int filesInFlight() const;    // file responses started and not finished
    int maxFilesInFlight() const; // highest filesInFlight() since resetStats()
    int connectionsAccepted() const;
    void resetStats();

private:
    friend class TestBoardConnection;
    struct Response;
    struct Snapshot;
    enum class ListingKind { Gelbooru, Danbooru, E621, Moebooru, Szurubooru, Philomena };

    struct Admission {
        int count = 0; // how often this exact target was asked for, this one included
        bool file = false;
    };

    void acceptConnections();
    Admission admit(const RecordedRequest &request);
    void fileFinished();
    Response respond(const RecordedRequest &request, const Admission &admission);
    Snapshot snapshot() const;
    Response respondGelbooru(const RecordedRequest &request, const Snapshot &s);
    Response respondDanbooru(const RecordedRequest &request, const Snapshot &s);
    static std::optional<ListingKind> familyListing(const QString &path, const Options &options);
    Response respondFamily(ListingKind kind, const RecordedRequest &request, const Snapshot &s);
    Response respondE621(const RecordedRequest &request, const Snapshot &s);
    Response respondMoebooru(const RecordedRequest &request, const Snapshot &s);
    Response respondSzurubooru(const RecordedRequest &request, const Snapshot &s);
    Response respondPhilomena(const RecordedRequest &request, const Snapshot &s);
    // Generated posts of the page, in the family's shape.
    nlohmann::json familyPage(ListingKind kind, const Snapshot &s, qint64 offset, qint64 limit, qint64 beforeId,
                              qint64 *total) const;
    Response respondAccount(const RecordedRequest &request, const Snapshot &s) const;
    Response respondFile(const RecordedRequest &request, const Admission &admission,
                         const Snapshot &s) const;
    std::optional<Response> injectedListingFault(ListingKind kind, const RecordedRequest &request,
                                                 const Snapshot &s);
    // The posts at [offset, offset + limit) of the listing; with beforeId > 0
    // of the listing of the posts below that id. *total: the listing's length.
    // With searchPosts, given records not matching `search` are left out.
    nlohmann::json pagePosts(const Snapshot &s, bool danbooru, qint64 offset, qint64 limit,
                             qint64 beforeId = 0, qint64 *total = nullptr, const QString &search = {}) const;
    nlohmann::json generatedPost(const Snapshot &s, bool danbooru, qint64 id) const;
    std::string cachedMd5(qint64 id, qint64 size) const;

    QTcpServer *m_server = nullptr;
    quint64 m_nextConnection = 0;

    mutable QMutex m_mutex;
    Options m_options; // posts kept apart in m_posts
    std::shared_ptr<const std::vector<nlohmann::json>> m_posts;
    QString m_base;
    quint16 m_port = 0;
    int m_listingFailuresLeft = 0;
    int m_listingFailureStatus = 503;
    int m_listingFailureRetryAfter = -1;
    std::optional<std::pair<int, std::pair<QByteArray, QByteArray>>> m_listingReply;

    QList<RecordedRequest> m_requests;
    QHash<QString, int> m_targetCounts;
    QHash<QString, int> m_pathCounts;

    // Checksums of generated files, (id, size) -> hex MD5: a listing asks
    // for them again and again.
    mutable QMutex m_md5Mutex;
    mutable std::map<std::pair<qint64, qint64>, std::string> m_md5s;
    int m_filesInFlight = 0;
    int m_maxFilesInFlight = 0;
    int m_connections = 0;
};

} // namespace kestrelpix::testing
