// The test board as a program of its own, for trials by hand and for the
// benchmark. It prints one line with its address once it listens and serves
// until it is sent SIGTERM or SIGINT.

#include "testboard.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using kestrelpix::testing::TestBoard;
using kestrelpix::testing::TestBoardOptions;

namespace {

#ifdef Q_OS_UNIX
// Index 0 is the end the signal handler writes to, index 1 the end the event loop watches. It is a
// global because a handler is given nothing but the signal's number.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where write() is among the few calls allowed: no allocation, no locks,
// no Qt. One byte is enough, as its arrival is the whole message, and a failed write could not be
// dealt with here.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

// A signal handler may do next to nothing, so it only wakes the event loop,
// which then quits and lets every object be destroyed in order.
void quitOnSignals(QCoreApplication &app)
{
    // Without the pair this returns before the handlers are installed, so both signals keep their
    // default action and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // Switched off before the byte is read: a second signal would make the socket readable
        // again, and one quit is enough.
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
        // Makes exec() in main() return, so main() ends normally and the board is destroyed before
        // the application object it was declared after.
        QCoreApplication::quit();
    });
    // Installed last, once the pair and its notifier exist, so the handler cannot run while
    // signalPipe still holds -1.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

// Leaves `out` alone when the option is absent, so the caller puts the default there first. An
// option that is present must parse as a whole and reach `min`: with a minimum of 0, "12x" and
// "-1" both print the message and return false.
bool readNumber(const QCommandLineParser &parser, const QString &name, qint64 min, qint64 &out)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    // A number too large for 64 bits also clears `ok`, so it is refused here and not wrapped.
    if (!ok || value < min) {
        std::fprintf(stderr, "kestrelpix-testboard: --%s needs a whole number of at least %lld\n",
                     qPrintable(name), static_cast<long long>(min));
        return false;
    }
    out = value;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelpix-testboard"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local test board: listings of every board family and generated files on 127.0.0.1."));
    parser.addHelpOption();
    const auto valueOption = [&](const QString &name, const QString &help, const QString &valueName) {
        parser.addOption(QCommandLineOption(name, help, valueName));
    };
    valueOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."), QStringLiteral("N"));
    valueOption(QStringLiteral("posts"), QStringLiteral("Number of generated posts (ids 1000 upwards)."),
                QStringLiteral("N"));
    valueOption(QStringLiteral("tags-per-post"),
                QStringLiteral("Tags of each generated post: \"kestrelpix\" and the rest drawn from tag_0..tag_4999 "
                               "(0: three, one of them the post's own)."),
                QStringLiteral("N"));
    valueOption(QStringLiteral("min-size"), QStringLiteral("Smallest file size."), QStringLiteral("BYTES"));
    valueOption(QStringLiteral("max-size"), QStringLiteral("Largest file size."), QStringLiteral("BYTES"));
    valueOption(QStringLiteral("ext"), QStringLiteral("Extension of the file addresses."), QStringLiteral("EXT"));
    valueOption(QStringLiteral("latency-ms"), QStringLiteral("Delay before every response."), QStringLiteral("MS"));
    valueOption(QStringLiteral("file-latency-ms"),
                QStringLiteral("Further delay before every file response (a slow file host)."), QStringLiteral("MS"));
    valueOption(QStringLiteral("rate"), QStringLiteral("Speed cap of every response (0: none)."),
                QStringLiteral("BYTES_PER_SEC"));
    parser.addOption(QCommandLineOption(QStringLiteral("require-gelbooru-key"),
                                        QStringLiteral("Answer 401 to listings without api_key and user_id.")));
    parser.addOption(QCommandLineOption(QStringLiteral("gelbooru-bare-array"),
                                        QStringLiteral("List Gelbooru posts as a bare array.")));
    valueOption(QStringLiteral("danbooru-tag-limit"), QStringLiteral("Most tags per Danbooru search (0: none)."),
                QStringLiteral("N"));
    parser.addOption(QCommandLineOption(QStringLiteral("newest-first"),
                                        QStringLiteral("List the highest ids first, as the real boards do.")));
    parser.addOption(QCommandLineOption(QStringLiteral("e621"),
                                        QStringLiteral("Answer /posts.json as e621 does instead of as Danbooru.")));
    parser.addOption(QCommandLineOption(QStringLiteral("no-md5"),
                                        QStringLiteral("List no checksums, as some boards do.")));
    parser.addOption(QCommandLineOption(QStringLiteral("verbose"),
                                        QStringLiteral("Print each request's method, path and status.")));
    // Prints the help or a parse error and leaves the program by itself, so the code below only
    // sees options that exist.
    parser.process(app);

    TestBoardOptions options;
    options.recordRequests = false; // a long run would only pile them up
    options.logRequests = parser.isSet(QStringLiteral("verbose"));
    options.requireGelbooruKey = parser.isSet(QStringLiteral("require-gelbooru-key"));
    options.gelbooruBareArray = parser.isSet(QStringLiteral("gelbooru-bare-array"));
    options.newestFirst = parser.isSet(QStringLiteral("newest-first"));
    options.listChecksums = !parser.isSet(QStringLiteral("no-md5"));
    options.postsJsonAsE621 = parser.isSet(QStringLiteral("e621"));
    if (parser.isSet(QStringLiteral("ext")))
        options.fileExtension = parser.value(QStringLiteral("ext"));

    // Numbers are read at 64 bits, checked against their limits, and only then narrowed to the
    // types the options use; narrowing first would let a huge value wrap into the allowed range.
    // The starting values are the defaults that readNumber() keeps.
    qint64 port = 0;
    qint64 posts = options.postCount;
    qint64 latency = options.latencyMs;
    qint64 fileLatency = options.fileLatencyMs;
    qint64 tagLimit = options.danbooruTagLimit;
    qint64 tagsPerPost = options.tagsPerPost;
    // The chain stops at the first bad number, so one message is printed and not a list of them.
    bool ok = readNumber(parser, QStringLiteral("port"), 0, port)
        && readNumber(parser, QStringLiteral("posts"), 0, posts)
        && readNumber(parser, QStringLiteral("min-size"), 0, options.minSize)
        && readNumber(parser, QStringLiteral("max-size"), 0, options.maxSize)
        && readNumber(parser, QStringLiteral("latency-ms"), 0, latency)
        && readNumber(parser, QStringLiteral("file-latency-ms"), 0, fileLatency)
        && readNumber(parser, QStringLiteral("rate"), 0, options.rateBytesPerSecond)
        && readNumber(parser, QStringLiteral("danbooru-tag-limit"), 0, tagLimit)
        && readNumber(parser, QStringLiteral("tags-per-post"), 0, tagsPerPost);
    // These limits make the casts below lossless: 65535 is the largest quint16, and the others fit
    // an int. An hour is the longest delay, and 1000 tags stay well under the 5000 that
    // generatedTags() must draw distinct ones from.
    if (ok && (port > 65535 || posts > 100'000'000 || latency > 3'600'000 || fileLatency > 3'600'000 || tagLimit > 1000
               || tagsPerPost > 1000)) {
        std::fprintf(stderr, "kestrelpix-testboard: a number is out of range\n");
        ok = false;
    }
    // Status 2 means bad arguments; a port that cannot be opened ends with 1 further down.
    if (!ok)
        return 2;
    // With --min-size alone, a minimum above the default maximum pulls the maximum up, and every
    // generated file then has that one size. When both are given and contradict each other, the
    // next check refuses them.
    if (!parser.isSet(QStringLiteral("max-size")) && options.maxSize < options.minSize)
        options.maxSize = options.minSize;
    if (options.maxSize < options.minSize) {
        std::fprintf(stderr, "kestrelpix-testboard: --max-size is below --min-size\n");
        return 2;
    }
    options.postCount = int(posts);
    options.latencyMs = int(latency);
    options.fileLatencyMs = int(fileLatency);
    options.danbooruTagLimit = int(tagLimit);
    options.tagsPerPost = int(tagsPerPost);

    TestBoard board(options);
    // Before the address is printed, so that no measured listing pays for them.
    board.prepareChecksums();
    // With port 0 the system picks a free port, which baseUrl() reports afterwards. listen() has
    // already printed its own warning when it fails.
    if (!board.listen(quint16(port)))
        return 1;
#ifdef Q_OS_UNIX
    quitOnSignals(app);
#endif
    std::printf("Listening on %s\n", qPrintable(board.baseUrl()));
    // Output to a pipe is buffered in full, so without the flush a script waiting for the address
    // would see nothing while the board runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
