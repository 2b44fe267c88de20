#pragma once

// What the tests that run batches on the test board share: running one batch
// to its end, settings that retry quickly, and counting the requests the
// board saw.

#include "engine/downloadengine.h"
#include "testboard.h"
#include "testboardthread.h"

#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace kestrelpix::testing {

struct PostFailure {
    int page = 0;
    int index = 0;
    QString id;
    Failure failure;
};

// What a batch told on its way and at its end.
struct BatchRun {
    BatchSummary summary;
    QList<QList<QVariant>> pagesDone; // the arguments of each pageDone
    QList<Failure> pagesFailed;
    QList<PostFailure> postsFailed;
    QStringList filtered; // "<id>: <reason>", in the order told

    // Every failure told, pages' first.
    QList<Failure> failures() const
    {
        QList<Failure> all = pagesFailed;
        for (const PostFailure &post : postsFailed)
            all << post.failure;
        return all;
    }
    // How many posts each page left out, in the order the pages ended.
    QList<int> filteredByPage() const
    {
        QList<int> counts;
        for (const QList<QVariant> &arguments : pagesDone)
            counts << arguments.at(6).toInt();
        return counts;
    }
};

// Starts the batch and waits for its end; an empty run (with a warning) when
// it does not end in time.
inline BatchRun runBatch(DownloadEngine &engine, const BatchOrder &order, int timeoutMs = 120000)
{
    QSignalSpy finished(&engine, &DownloadEngine::batchFinished);
    QSignalSpy pageDone(&engine, &DownloadEngine::pageDone);
    QSignalSpy pageFailed(&engine, &DownloadEngine::pageFailed);
    QSignalSpy postFailed(&engine, &DownloadEngine::postFailed);
    QSignalSpy filtered(&engine, &DownloadEngine::postFiltered);
    const int id = engine.startBatch(order);
    BatchRun run;
    if (finished.isEmpty() && !finished.wait(timeoutMs)) {
        qWarning("batch %d did not finish", id);
        return run;
    }
    run.summary = finished.first().first().value<BatchSummary>();
    run.pagesDone = pageDone;
    for (const auto &arguments : std::as_const(pageFailed))
        run.pagesFailed << arguments.at(2).value<Failure>();
    for (const auto &arguments : std::as_const(postFailed)) {
        run.postsFailed << PostFailure{arguments.at(1).toInt(), arguments.at(2).toInt(), arguments.at(3).toString(),
                                       arguments.at(4).value<Failure>()};
    }
    for (const auto &arguments : std::as_const(filtered))
        run.filtered << arguments.at(3).toString() + QStringLiteral(": ") + arguments.at(4).toString();
    return run;
}

// Transfer settings for the local board: retries come quickly, and a stalled
// transfer is given up after seconds, not half a minute.
inline DownloadSettings fastSettings(int jobs = 6, int timeoutSeconds = 2)
{
    DownloadSettings settings;
    settings.jobs = jobs;
    settings.timeoutSeconds = timeoutSeconds;
    settings.retries = 3;
    settings.retryBaseDelayMs = 20;
    return settings;
}

inline bool isListing(const RecordedRequest &request)
{
    return request.path == u"/index.php" || request.path == u"/posts.json";
}

inline bool isFile(const RecordedRequest &request)
{
    return request.path.startsWith(u"/files/");
}

// Listing requests the board saw; given a tag, only those that searched for it.
inline int listingRequests(const TestBoardThread &board, const QString &tag = {})
{
    const QList<RecordedRequest> seen = board->requests();
    return int(std::count_if(seen.cbegin(), seen.cend(), [&tag](const RecordedRequest &request) {
        return isListing(request)
            && (tag.isEmpty()
                || request.queryValue(QStringLiteral("tags")).split(u' ', Qt::SkipEmptyParts).contains(tag));
    }));
}

inline int fileRequests(const TestBoardThread &board)
{
    const QList<RecordedRequest> seen = board->requests();
    return int(std::count_if(seen.cbegin(), seen.cend(), isFile));
}

} // namespace kestrelpix::testing
