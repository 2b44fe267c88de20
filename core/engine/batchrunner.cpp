#include "engine/batchrunner.h"

#include "board/postfacts.h"
#include "board/postfilename.h"
#include "board/redaction.h"
#include "engine/listingrequest.h"
#include "library/sharedfile.h"
#include "library/sidecars.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QTimer>
#include <QtConcurrentRun>

#include <algorithm>

namespace kestrelpix {

namespace {

constexpr int maxListingsInFlight = 2;

Failure skipFailure(PostSkip skip)
{
    switch (skip) {
    case PostSkip::InvalidId:
        return Failure::of(FailureKind::InvalidId);
    case PostSkip::NoFileAddress:
        return Failure::of(FailureKind::NoFileAddress);
    case PostSkip::Withheld:
        return Failure::of(FailureKind::Withheld);
    case PostSkip::None:
    case PostSkip::UnsupportedAddress:
        break;
    }
    return Failure::of(FailureKind::UnsupportedAddress);
}

} // namespace

BatchRunner::BatchRunner(int id, const BatchOrder &order, const DownloadSettings &settings, CurlMulti &curl,
                         QThreadPool &workers, FileSlots &fileSlots, ListingPace &pace, QObject *parent)
    : QObject(parent)
    , m_order(order)
    , m_settings(settings)
    , m_curl(curl)
    , m_workers(workers)
    , m_slots(fileSlots)
    , m_pace(pace)
    , m_folder(order.folder)
{
    m_retry.retries = settings.retries;
    m_retry.baseDelayMs = settings.retryBaseDelayMs;
    m_summary.batchId = id;
    m_summary.folder = order.folder;
}

BatchRunner::~BatchRunner()
{
    const QSignalBlocker quiet(this);
    dropTransfers();
}

void BatchRunner::useLibrary(Library *library, bool links)
{
    m_linkFiles = links;
    if (!library)
        return;
    if (const auto problem = library->problem()) {
        m_summary.libraryProblem = problem;
        return;
    }
    m_library = library;
}

void BatchRunner::begin()
{
    if (m_finished)
        return;
    m_access = listingAccess(m_order.board);
    m_lastNumberedPage = m_order.board.lastPage();
    if (!m_access.ok()) {
        m_summary.failure = Failure::of(FailureKind::BadSettings, m_access.error);
        finish();
        return;
    }
    if (auto failure = m_folder.checkCanBeMade()) {
        m_summary.failure = failure;
        finish();
        return;
    }
    // Whatever a killed run left half-written goes now, before this run
    // fetches those files again, and also when it has nothing to fetch.
    m_folder.removeAbandonedTemporaries();
    // File hosts are not the board: they are not told the account name.
    m_fileAgent = programAgent();
    // One pass over the folder now instead of a look-up per post; a folder
    // that is not there yet holds nothing.
    if (m_order.skipExisting)
        m_there = FolderIndex::scan(m_order.folder);
    if (m_library) {
        m_recorded = m_library->filesInFolder(m_order.board.name, m_order.folder);
        joinLibrary();
        writeMissingSidecars();
    }

    emit batchStarted(id(), m_order.folder);
    requestPages();
    maybeFinish();
}

// Listings are paced by the downloads: the next page is asked for only when
// the posts waiting for a transfer would soon run out, so that a search of a
// hundred thousand posts holds about a page of them at a time and asks the
// board no faster than its files arrive.
int BatchRunner::listingsWanted() const
{
    const int pageSize = postsAskedFor(m_order.board.adapter(), m_order.postsPerPage);
    const int keepsBusy = m_settings.jobs + std::max(pageSize, m_settings.jobs);
    const int waiting = int(m_files.size() + m_checks.size());
    if (waiting >= keepsBusy)
        return 0;
    // One page at first: a search that fails or has few results then costs a
    // single request and reports a refusal once. An update reads one page at
    // a time, as the page that ends it is not known in advance; so does a
    // batch whose files already keep it busy.
    if (m_summary.pagesDone == 0 || m_order.newOnly || waiting > 0)
        return 1;
    return maxListingsInFlight;
}

void BatchRunner::requestPages()
{
    if (waitForLibrary())
        return;
    const int limit = listingsWanted();
    while (!m_stopPaging && int(m_listings.size()) < limit && m_nextPage <= m_order.pageCount) {
        if (m_nextPage > m_lastNumberedPage) {
            if (!requestBelowLowestId())
                return;
        } else {
            requestListing(m_nextPage++, 0);
        }
    }
}

// Where the library's writer has fallen behind, the next page waits until
// it has caught up; the files already queued go on meanwhile.
bool BatchRunner::waitForLibrary()
{
    if (m_waitingForLibrary)
        return true;
    if (!m_library || m_stopPaging || m_finished || !m_library->isBehind())
        return false;
    m_waitingForLibrary = true;
    m_library->whenWritten(this, [this] {
        m_waitingForLibrary = false;
        if (m_finished)
            return;
        requestPages();
        maybeFinish();
    });
    return true;
}

// Past the pages a board serves by number, the rest of a newest-first
// search is the posts below the lowest id seen so far. Each such page
// depends on every page before it, so they go one at a time.
bool BatchRunner::requestBelowLowestId()
{
    if (!m_listings.empty())
        return false;
    if (!canContinueById(m_order.encodedTags)) {
        listingFailed(m_nextPage, Failure::of(FailureKind::PagingLimit));
        return false;
    }
    if (m_lowestId <= 0) {
        // No usable id on any page: nothing to continue below.
        m_stopPaging = true;
        return false;
    }
    requestListing(m_nextPage++, m_lowestId);
    return true;
}

void BatchRunner::requestListing(int page, qint64 beforeId)
{
    const ListingPosition position{beforeId > 0 ? 1 : page, beforeId, 0};
    const QUrl url = listingUrl(m_order.board, m_access.base, m_order.encodedTags, position, m_order.postsPerPage);
    TransferRequest request = listingRequest(url, m_access, m_order.board.caFile, m_settings.timeoutSeconds);
    auto transfer = std::make_unique<Transfer>(std::move(request), m_retry, m_curl, listener());
    Transfer *started = transfer.get();
    m_listings.emplace(started, ListingRun{std::move(transfer), page, beforeId});
    startListingInPace(started);
}

// A board that asks clients to keep its listings apart gets them no closer
// than that from any batch of this engine.
void BatchRunner::startListingInPace(Transfer *transfer)
{
    const QString board = m_access.base.host() + u':' + QString::number(m_access.base.port());
    const qint64 wait = m_pace.book(board, m_access.minIntervalMs);
    if (wait <= 0) {
        transfer->startHop();
        return;
    }
    QTimer::singleShot(std::chrono::milliseconds(wait), this, [this, transfer] {
        if (m_listings.count(transfer) > 0)
            transfer->startHop();
    });
}

void BatchRunner::fileGrew(Transfer &)
{
    m_progressDirty = true;
}

void BatchRunner::hopEnded(Transfer &transfer)
{
    if (transfer.request().kind == TransferRequest::Kind::File)
        m_slots.hopEnded(transfer);
}

void BatchRunner::readyForHop(Transfer &transfer)
{
    // Redirect hops and retries go ahead of the posts not yet started, so
    // pages end sooner.
    if (transfer.request().kind == TransferRequest::Kind::File)
        m_slots.queue(transfer, true);
    else
        transfer.startHop();
}

void BatchRunner::transferFinished(Transfer &transfer, const TransferResult &result)
{
    if (const auto listing = m_listings.find(&transfer); listing != m_listings.end()) {
        const int page = listing->second.page;
        const bool numbered = listing->second.beforeId == 0;
        retire(std::move(listing->second.transfer));
        m_listings.erase(listing);
        listingEnded(page, numbered, result);
        return;
    }
    const auto file = m_files.find(&transfer);
    if (file == m_files.end())
        return;
    m_slots.forget(transfer);
    FileRun run = std::move(file->second);
    m_files.erase(file);
    retire(std::move(run.transfer));
    // No file of the batch can be saved without its folder.
    if (result.failure && result.failure->kind == FailureKind::FolderNotMade) {
        stopWith(*result.failure);
        return;
    }
    if (result.ok())
        m_summary.bytes += result.bytes;
    if (result.failure) {
        postEnded(run.page, run.index, run.id, PostOutcome::Failed, *result.failure);
    } else {
        // Not every board lists the size of its files; the original's is
        // known once it is saved, and the library's totals count it.
        if (run.original && run.record.size < 0 && !run.record.postId.isEmpty())
            run.record.size = result.bytes;
        fileSaved(std::move(run.record), result.savedPath);
        postEnded(run.page, run.index, run.id, run.repair ? PostOutcome::Repaired : PostOutcome::Saved);
    }
    requestPages();
    maybeFinish();
}

void BatchRunner::listingEnded(int page, bool numbered, const TransferResult &result)
{
    // The first page is never refused for its depth: a refusal there is the
    // board's answer to the search.
    if (numbered && page > 1 && m_order.board.adapter().refusesPaging(result.httpStatus, result.body)) {
        pagingRefused(page);
        requestPages();
        maybeFinish();
        return;
    }
    const ListingRead read =
        readListing(result, m_order.board, postsAskedFor(m_order.board.adapter(), m_order.postsPerPage));
    if (read.failure)
        listingFailed(page, *read.failure);
    else
        queuePosts(page, read.page);
    requestPages();
    maybeFinish();
}

// The board serves no numbered pages from `page` on, wherever its limit
// is: that page and the rest are asked for by id, and a later numbered page
// still on its way would be refused the same way.
void BatchRunner::pagingRefused(int page)
{
    m_lastNumberedPage = std::min(m_lastNumberedPage, page - 1);
    m_nextPage = std::min(m_nextPage, page);
    for (auto it = m_listings.begin(); it != m_listings.end();) {
        if (it->second.beforeId == 0 && it->second.page > page) {
            retire(std::move(it->second.transfer));
            it = m_listings.erase(it);
        } else {
            ++it;
        }
    }
}

void BatchRunner::listingFailed(int page, const Failure &failure)
{
    ++m_summary.pagesFailed;
    // A board that refuses one page refuses the next ones the same way.
    m_stopPaging = true;
    emit pageFailed(id(), page, failure);
}

void BatchRunner::queuePosts(int page, const ListingPage &listing)
{
    ++m_summary.pagesDone;
    m_progressDirty = true;
    const int count = int(listing.posts.size());
    if (count == 0) {
        // Past the last page of results: the following pages are empty too.
        m_stopPaging = true;
        emit pageDone(id(), page, 0, 0, Failure{}, 0, 0, 0, 0);
        return;
    }

    m_pages[page].posts = count;
    m_summary.known += count;
    std::vector<Post> plans;
    plans.reserve(size_t(count));
    std::vector<QString> leaveOut(static_cast<size_t>(count));
    const BoardFamily &family = m_order.board.adapter();
    for (const nlohmann::json &post : listing.posts) {
        plans.push_back(family.readPost(post, m_access.base));
        if (m_order.screen)
            leaveOut[plans.size() - 1] = m_order.screen->reasonToLeaveOut(readPostFacts(plans.back()));
        bool isNumber = false;
        const qint64 postId = plans.back().idText.toLongLong(&isNumber);
        if (isNumber && postId > 0)
            m_lowestId = m_lowestId == 0 ? postId : std::min(m_lowestId, postId);
    }
    if (m_order.newOnly && reachesPostsThere(plans, leaveOut))
        m_stopPaging = true;
    const QHash<QString, std::vector<Library::Copy>> copies = copiesToLink(plans, leaveOut);
    const std::vector<Library::Copy> none;
    for (int index = 0; index < count; ++index) {
        const Post &plan = plans[size_t(index)];
        const auto found = copies.constFind(plan.idText);
        queuePost(page, index, plan, leaveOut[size_t(index)], listing.posts[size_t(index)],
                  found == copies.cend() ? none : *found);
    }
    emit progress(currentProgress());
}

// What the library holds of the page's posts that would be fetched, asked
// once for the whole page.
QHash<QString, std::vector<Library::Copy>> BatchRunner::copiesToLink(const std::vector<Post> &plans,
                                                                     const std::vector<QString> &leaveOut) const
{
    if (!m_library)
        return {};
    std::vector<Library::Wanted> wanted;
    wanted.reserve(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
        const Post &plan = plans[i];
        if (!plan.ok() || !leaveOut[i].isEmpty() || m_there.contains(plan.idText) || isDeletedHere(plan.idText))
            continue;
        const Checksum checksum = plan.expectedChecksum();
        wanted.push_back(checksum.isEmpty() ? Library::Wanted{plan.idText, {}, {}}
                                            : Library::Wanted{plan.idText, checksumKindName(checksum.kind),
                                                              QString::fromLatin1(checksum.hex)});
    }
    return m_library->copiesOf(m_order.board.name, wanted);
}

// Boards list the newest posts first, so once a page gets to posts already
// in the folder, everything after it was fetched before: the page reaches
// them when it holds one and no post to fetch follows it on the page. A
// post to fetch after one that is there (an earlier run that failed it, or
// was stopped) keeps the paging going. Posts left out are never there and
// never fetched: a page of them alone neither ends the paging nor keeps it
// going past the posts there.
bool BatchRunner::reachesPostsThere(const std::vector<Post> &plans, const std::vector<QString> &leaveOut) const
{
    bool reached = false;
    for (size_t i = 0; i < plans.size(); ++i) {
        const Post &plan = plans[i];
        if (!plan.ok() || !leaveOut[i].isEmpty())
            continue; // neither there nor to be fetched
        if (m_there.contains(plan.idText) || isDeletedHere(plan.idText))
            reached = true;
        else if (reached)
            return false;
    }
    return reached;
}

void BatchRunner::queuePost(int page, int index, const Post &plan, const QString &leaveOut,
                            const nlohmann::json &listed, const std::vector<Library::Copy> &copies)
{
    // Left out whatever else is wrong with it: the user never wants it.
    if (!leaveOut.isEmpty()) {
        postEnded(page, index, plan.idText, PostOutcome::Filtered, {}, leaveOut);
        return;
    }
    if (!plan.ok()) {
        postEnded(page, index, plan.idText, PostOutcome::Failed, skipFailure(plan.skip));
        return;
    }
    const Checksum expected = plan.expectedChecksum();
    if (m_there.contains(plan.idText)) {
        const QString path = m_there.filePath(plan.idText);
        // Most posts of an update: nothing to learn, nothing to write.
        const bool toVerify = m_order.verify && !expected.isEmpty();
        const bool nothingToWrite = !toVerify && isKnownWhole(plan.idText, path) && !m_order.sidecars.any();
        LibraryPost record = nothingToWrite ? LibraryPost{} : libraryRecord(plan, listed);
        if (toVerify) {
            checkFile(FileCheck{page, index, plan.idText, plan.file, expected, path.mid(m_order.folder.size()),
                                std::move(record)});
        } else {
            if (!nothingToWrite)
                fileThere(std::move(record), path);
            postEnded(page, index, plan.idText, PostOutcome::AlreadyThere);
        }
        return;
    }
    if (isDeletedHere(plan.idText)) {
        postEnded(page, index, plan.idText, PostOutcome::DeletedHere);
        return;
    }
    LibraryPost record = libraryRecord(plan, listed);
    if (!copies.empty() && linkShared(page, index, plan, record, copies))
        return;
    startFile(FileRun{nullptr, page, index, plan.idText, false, std::move(record), plan.isOriginal}, plan.file,
              postfilename::make(index, plan.idText, {}), plan.extension, expected);
}

// What the library keeps of a listed post, and what its sidecars say;
// nothing when neither is wanted.
LibraryPost BatchRunner::libraryRecord(const Post &plan, const nlohmann::json &listed) const
{
    LibraryPost record;
    if (!m_library && !m_order.sidecars.any())
        return record;
    record.board = m_order.board.name;
    record.postId = plan.idText;
    // The checksum and size describe the original; a rendition saved in its
    // place has neither.
    const Checksum checksum = plan.expectedChecksum();
    if (!checksum.isEmpty()) {
        record.checksumKind = checksumKindName(checksum.kind);
        record.checksum = QString::fromLatin1(checksum.hex);
    }
    record.size = plan.isOriginal ? plan.size : -1;
    record.rating = plan.rating;
    record.source = redactSecrets(plan.source, m_order.board);
    record.tags.reserve(plan.tags.size());
    for (const PostTag &tag : plan.tags)
        record.tags.push_back(LibraryTag{tag.name, tag.category});
    const std::string text = listed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    record.listing = redactSecrets(QString::fromStdString(text), m_order.board).toUtf8();
    record.search = m_order.searchName;
    return record;
}

// Files that were in the folder before the library knew of it are recorded
// from their names, so that they count as saved here from now on.
void BatchRunner::joinLibrary()
{
    m_there.forEach([this](const QString &idText, const QString &path) {
        if (m_recorded.contains(idText))
            return;
        LibraryPost record;
        record.board = m_order.board.name;
        record.postId = idText;
        record.extension = u'.' + QFileInfo(path).suffix();
        record.filePath = path;
        record.search = m_order.searchName;
        m_library->record(std::move(record));
    });
}

// Sidecars asked for a search saved without them: written from what the
// library knows, for the files there whatever page lists them.
void BatchRunner::writeMissingSidecars()
{
    if (!m_order.sidecars.any())
        return;
    std::vector<LibraryPost> posts;
    for (auto entry = m_recorded.cbegin(); entry != m_recorded.cend(); ++entry) {
        const QString path = m_order.folder + entry->fileName;
        if (!m_there.contains(entry.key()) || m_there.filePath(entry.key()) != path)
            continue;
        if ((!m_order.sidecars.text || QFileInfo::exists(path + QStringLiteral(".txt")))
            && (!m_order.sidecars.json || QFileInfo::exists(path + QStringLiteral(".json"))))
            continue;
        if (auto post = m_library->post(m_order.board.name, entry.key())) {
            post->filePath = path;
            posts.push_back(std::move(*post));
        }
    }
    if (posts.empty())
        return;
    runOnWorkers([posts = std::move(posts), sidecars = m_order.sidecars] {
        for (const LibraryPost &post : posts)
            writeSidecars(post.filePath, post, sidecars, false);
        return true;
    }, [](bool) {});
}

// Whether the library holds all a listing says of the post's file there.
bool BatchRunner::isKnownWhole(const QString &idText, const QString &path) const
{
    const auto known = m_recorded.constFind(idText);
    return known != m_recorded.cend() && known->complete && m_order.folder + known->fileName == path;
}

bool BatchRunner::isDeletedHere(const QString &idText) const
{
    return m_order.skipExisting && !m_order.refetchDeleted && m_recorded.contains(idText)
           && !m_there.contains(idText);
}

// A listed post whose file is there: the library learns what the listing
// says of it, unless it knew all of it already, and the sidecars asked for
// that are missing are written.
void BatchRunner::fileThere(LibraryPost record, const QString &path)
{
    if (record.postId.isEmpty())
        return;
    const bool complete = isKnownWhole(record.postId, path);
    record.filePath = path;
    record.extension = u'.' + QFileInfo(path).suffix();
    if (m_order.sidecars.any()) {
        runOnWorkers([record, sidecars = m_order.sidecars] {
            return !writeSidecars(record.filePath, record, sidecars, false);
        }, [](bool) {});
    }
    if (m_library && !complete)
        m_library->record(std::move(record));
}

// A post the library has a file of, in another folder or from another
// board with the same checksum: that file, if it still matches, is linked
// (or copied) here instead of fetched.
bool BatchRunner::linkShared(int page, int index, const Post &plan, LibraryPost record,
                             const std::vector<Library::Copy> &copies)
{
    std::vector<std::pair<QString, Checksum>> candidates; // a path, and what it must still hash to
    const QString here = storedFolder(m_order.folder);
    for (const Library::Copy &copy : copies) {
        const Checksum checksum = !record.checksum.isEmpty() ? libraryChecksum(record.checksumKind, record.checksum)
                                                             : libraryChecksum(copy.checksumKind, copy.checksum);
        if (!checksum.isEmpty() && !copy.path.startsWith(here))
            candidates.emplace_back(copy.path, checksum);
    }
    if (candidates.empty() || m_folder.prepare())
        return false;

    // The job owns copies of all it needs; its answer is the path it made.
    auto placed = std::make_shared<QString>();
    runOnWorkers([candidates, folder = m_order.folder, links = m_linkFiles, index, idText = plan.idText, placed] {
        for (const auto &[path, checksum] : candidates) {
            const QString target = folder + postfilename::make(index, idText, u'.' + QFileInfo(path).suffix());
            if (placeSharedFile(path, checksum, target, links) == SharedFilePlacement::Placed) {
                *placed = target;
                return true;
            }
        }
        return false;
    }, [this, page, index, plan, record = std::move(record), placed](bool linked) mutable {
        if (!linked) {
            startFile(FileRun{nullptr, page, index, plan.idText, false, std::move(record), plan.isOriginal}, plan.file,
                      postfilename::make(index, plan.idText, {}), plan.extension, plan.expectedChecksum());
            return;
        }
        fileSaved(std::move(record), *placed);
        postEnded(page, index, plan.idText, PostOutcome::Linked);
    });
    return true;
}

// A file that took its final name: recorded, and described beside it.
void BatchRunner::fileSaved(LibraryPost record, const QString &path)
{
    if (record.postId.isEmpty() || path.isEmpty())
        return;
    record.filePath = path;
    record.extension = u'.' + QFileInfo(path).suffix();
    record.savedAt = QDateTime::currentDateTimeUtc();
    if (m_order.sidecars.any()) {
        runOnWorkers([record, sidecars = m_order.sidecars] {
            return !writeSidecars(record.filePath, record, sidecars, true);
        }, [](bool) {});
    }
    if (m_library)
        m_library->record(std::move(record));
}

// Runs work on the engine's workers; done(result) follows on this thread
// unless the batch stopped meanwhile. The batch ends only once every such
// work has told its end.
void BatchRunner::runOnWorkers(std::function<bool()> work, std::function<void(bool)> done)
{
    const quint64 token = ++m_nextWorkerRun;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, token] {
        const auto found = m_workerRuns.find(token);
        if (found == m_workerRuns.end())
            return;
        WorkerRun run = std::move(found->second);
        m_workerRuns.erase(found);
        run.watcher->deleteLater();
        const QFuture<bool> future = run.watcher->future();
        run.done(future.resultCount() > 0 && future.result());
        requestPages();
        maybeFinish();
    });
    m_workerRuns.emplace(token, WorkerRun{watcher, std::move(done)});
    watcher->setFuture(QtConcurrent::run(&m_workers, std::move(work)));
}

void BatchRunner::startFile(FileRun run, const QUrl &address, const QString &baseName, const QString &extension,
                            const Checksum &expected)
{
    TransferRequest request;
    request.url = address;
    request.userAgent = m_fileAgent;
    request.timeoutSeconds = m_settings.timeoutSeconds;
    request.caFile = m_order.board.caFile;
    request.save = {&m_folder, &m_workers, baseName, extension, expected};

    run.transfer = std::make_unique<Transfer>(std::move(request), m_retry, m_curl, listener());
    Transfer *queued = run.transfer.get();
    m_files.emplace(queued, std::move(run));
    m_slots.queue(*queued, false);
}

void BatchRunner::checkFile(FileCheck check)
{
    if (!m_hasher) {
        m_hasher = std::make_unique<FileHasher>(m_workers);
        connect(m_hasher.get(), &FileHasher::hashed, this, &BatchRunner::fileHashed);
    }
    const quint64 token = ++m_nextCheck;
    const QString path = m_order.folder + check.fileName;
    const ChecksumKind kind = check.expected.kind;
    m_checks.emplace(token, std::move(check));
    m_hasher->hash(token, path, kind);
}

void BatchRunner::fileHashed(quint64 token, const QByteArray &hex)
{
    const auto found = m_checks.find(token);
    if (found == m_checks.end())
        return;
    FileCheck check = std::move(found->second);
    m_checks.erase(found);
    if (hex == check.expected.hex) {
        fileThere(std::move(check.record), m_order.folder + check.fileName);
        postEnded(check.page, check.index, check.id, PostOutcome::AlreadyThere);
    } else {
        // Fetched under the name it has, so that the rename replaces it; the
        // folder scan took only names of finished files.
        const auto there = postfilename::read(check.fileName);
        if (!there) {
            postEnded(check.page, check.index, check.id, PostOutcome::AlreadyThere);
            requestPages();
            maybeFinish();
            return;
        }
        const QString baseName = check.fileName.first(check.fileName.size() - there->extension.size());
        startFile(FileRun{nullptr, check.page, check.index, check.id, true, std::move(check.record)}, check.address,
                  baseName, there->extension, check.expected);
    }
    requestPages();
    maybeFinish();
}

void BatchRunner::postEnded(int page, int index, const QString &postId, PostOutcome outcome, const Failure &failure,
                            const QString &reason)
{
    PageState &state = m_pages[page];
    ++state.ended;
    switch (outcome) {
    case PostOutcome::Saved:
        ++state.saved;
        ++m_summary.saved;
        break;
    case PostOutcome::Repaired:
        ++state.saved;
        ++m_summary.repaired;
        break;
    case PostOutcome::AlreadyThere:
        ++state.alreadyThere;
        ++m_summary.alreadyThere;
        break;
    case PostOutcome::Filtered:
        ++state.filtered;
        ++m_summary.filtered;
        emit postFiltered(id(), page, index, postId, reason);
        break;
    case PostOutcome::Linked:
        ++state.linked;
        ++m_summary.linked;
        break;
    case PostOutcome::DeletedHere:
        ++state.deletedHere;
        ++m_summary.deletedHere;
        break;
    case PostOutcome::Failed:
        ++state.failed;
        ++m_summary.failed;
        if (state.failed == 1)
            state.firstFailure = failure;
        emit postFailed(id(), page, index, postId, failure);
        break;
    }
    m_progressDirty = true;
    if (state.ended < state.posts)
        return;
    // Per-page state lives only while the page's posts do.
    const PageState done = state;
    m_pages.erase(page);
    emit pageDone(id(), page, done.saved, done.failed, done.firstFailure, done.alreadyThere, done.filtered,
                  done.linked, done.deletedHere);
}

// The folder cannot be written: every other file would fail the same way.
void BatchRunner::stopWith(const Failure &failure)
{
    m_summary.failure = failure;
    dropTransfers();
    finish();
}

// A transfer that has told its end is still on the stack below; it is
// deleted once control is back in the event loop.
void BatchRunner::retire(std::unique_ptr<Transfer> transfer)
{
    if (m_ended.empty()) {
        QMetaObject::invokeMethod(this, [this] { m_ended.clear(); }, Qt::QueuedConnection);
    }
    m_ended.push_back(std::move(transfer));
}

void BatchRunner::dropTransfers()
{
    for (auto &[transfer, run] : m_files)
        m_slots.forget(*run.transfer);
    m_files.clear();   // each removes its temporary file
    m_listings.clear();
    m_checks.clear();
    for (auto &[token, run] : m_workerRuns) {
        run.watcher->disconnect(this);
        run.watcher->deleteLater();
    }
    m_workerRuns.clear();
    m_hasher.reset();
    m_stopPaging = true;
}

void BatchRunner::abort()
{
    if (m_finished)
        return;
    dropTransfers();
    m_summary.aborted = true;
    finish();
}

void BatchRunner::maybeFinish()
{
    if (m_finished || !m_listings.empty() || !m_files.empty() || !m_checks.empty() || !m_workerRuns.empty())
        return;
    if (!m_stopPaging && m_nextPage <= m_order.pageCount)
        return;
    if (!m_library) {
        finish();
        return;
    }
    if (m_recordingEnd)
        return;
    m_recordingEnd = true;
    // With pages the board did not give, the search was not brought up to
    // date; a run that found nothing new was.
    if (!m_summary.failure && m_summary.pagesFailed == 0)
        m_library->record(LibrarySearchRun{m_order.board.name, m_order.searchName, {}});
    // The batch ends once its records are written, for the next batch (of
    // an update, say) reads them; the event loop goes on meanwhile.
    m_library->whenWritten(this, [this] {
        if (!m_finished)
            finish();
    });
}

void BatchRunner::finish()
{
    m_finished = true;
    if (m_library) {
        // A stopped batch ends at once: what little it queued since the
        // writer's last transaction is written here.
        m_library->flush();
        if (const auto problem = m_library->problem())
            m_summary.libraryProblem = problem;
    }
    emit progress(currentProgress());
    emit batchFinished(m_summary);
}

void BatchRunner::reportProgressIfChanged()
{
    if (m_progressDirty && !m_finished) {
        m_progressDirty = false;
        emit progress(currentProgress());
    }
}

BatchProgress BatchRunner::currentProgress() const
{
    BatchProgress progress;
    progress.batchId = id();
    progress.pagesDone = m_summary.pagesDone + m_summary.pagesFailed;
    progress.pageCount = m_order.pageCount;
    progress.known = m_summary.known;
    progress.saved = m_summary.saved;
    progress.failed = m_summary.failed;
    progress.alreadyThere = m_summary.alreadyThere;
    progress.repaired = m_summary.repaired;
    progress.filtered = m_summary.filtered;
    progress.linked = m_summary.linked;
    progress.deletedHere = m_summary.deletedHere;
    progress.bytes = m_summary.bytes;
    for (const auto &entry : m_files)
        progress.bytes += entry.second.transfer->fileBytes();
    return progress;
}

} // namespace kestrelpix
