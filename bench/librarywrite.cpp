// Times the library's writer alone: posts recorded as a batch records them,
// the way a first run of a large search does, with no network or files in
// the way. Usage: kestrelpix-librarywrite [posts] [tags per post] [posts a second]
// (the last as a fast connection brings them; 0 or none: as fast as it can).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <ctime>
#include <cstdio>
#include "library/library.h"

using namespace kestrelpix;

static double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int posts = argc > 1 ? atoi(argv[1]) : 100000;
    const int tagsPerPost = argc > 2 ? atoi(argv[2]) : 3;
    const int perSecond = argc > 3 ? atoi(argv[3]) : 0;
    QTemporaryDir dir;
    Library library(dir.path() + QStringLiteral("/library.sqlite"));
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < posts; ++i) {
        // In steps of a listing page, as a batch hands them over.
        if (perSecond > 0 && i % 100 == 0) {
            const qint64 due = qint64(i) * 1000 / perSecond;
            if (due > wall.elapsed())
                QThread::msleep(quint64(due - wall.elapsed()));
        }
        LibraryPost post;
        post.board = QStringLiteral("Gelbooru");
        post.postId = QString::number(1000000 - i);
        post.checksumKind = QStringLiteral("md5");
        post.checksum = QString::fromLatin1(QByteArray::number(qHash(i) * 2654435761u, 16).rightJustified(32, '0').left(32));
        post.size = 300;
        post.extension = QStringLiteral(".png");
        post.rating = QStringLiteral("general");
        post.tags.push_back({QStringLiteral("kestrelpix"), {}});
        post.tags.push_back({QStringLiteral("post_%1").arg(i), {}});
        for (int t = 2; t < tagsPerPost; ++t)
            post.tags.push_back({QStringLiteral("tag_%1").arg((i * 7919 + t * 104729) % 5000), {}});
        post.listing = QByteArray("{\"file_url\":\"https://127.0.0.1:48315/files/") + QByteArray::number(i)
            + ".png\",\"height\":2155,\"id\":" + QByteArray::number(i)
            + ",\"md5\":\"8526725d7728af46f505c38bd6f653a1\",\"rating\":\"general\",\"score\":193,\"source\":\"\","
              "\"tags\":\"kestrelpix benchmark post_100999\",\"width\":2656}";
        post.filePath = dir.path() + QStringLiteral("/kestrelpix/ ") + QString::number(i % 100) + u' '
            + post.postId + QStringLiteral(".png");
        post.search = QStringLiteral("Gelbooru: kestrelpix");
        post.savedAt = QDateTime::currentDateTimeUtc();
        library.record(std::move(post));
    }
    library.flush();
    // For bench.py, one line of key=value.
    std::printf("posts=%d tags=%d wall=%.3f cpu=%.3f\n", posts, tagsPerPost, wall.elapsed() / 1000.0,
                cpuSeconds() - cpu0);
    return library.isUsable() ? 0 : 1;
}
