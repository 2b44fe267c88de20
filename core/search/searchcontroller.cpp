#include "search/searchcontroller.h"

#include "board/boardfamilies.h"
#include "engine/batchfolder.h"
#include "engine/postscreen.h"
#include "search/postfilter.h"
#include "search/taglimit.h"
#include "search/tagrewriting.h"

#include <algorithm>
#include <utility>

namespace kestrelpix {

SearchController::SearchController(const DownloadSettings &downloads, const QString &settingsFile,
                                   SettingsSource settings, QObject *parent)
    : QObject(parent)
    , m_engine(new DownloadEngine(downloads, this))
    , m_settingsFile(settingsFile)
    , m_settings(std::move(settings))
{
    connect(m_engine, &DownloadEngine::pageDone, this, &SearchController::pageDone);
    connect(m_engine, &DownloadEngine::pageFailed, this, &SearchController::pageFailed);
    connect(m_engine, &DownloadEngine::postFailed, this, &SearchController::postFailed);
    connect(m_engine, &DownloadEngine::postFiltered, this, &SearchController::postFiltered);
    connect(m_engine, &DownloadEngine::progress, this, &SearchController::progress);
    connect(m_engine, &DownloadEngine::batchFinished, this, &SearchController::onBatchFinished);
}

SearchController::~SearchController()
{
    // The engine stops its transfers and discards their temporary files
    // silently, before the runs it would report on are gone, and before the
    // library its batches record into.
    delete m_engine;
}

std::optional<Failure> SearchController::openLibrary(const LibrarySettings &settings)
{
    m_engine->setLibrary(nullptr);
    m_library.reset();
    // Turned off, nothing is opened or made: the batches go by the folder alone.
    if (!settings.enabled)
        return std::nullopt;
    m_library = std::make_unique<Library>(Library::choosePath(settings.path));
    // One that cannot be used is still given: each batch then says so.
    m_engine->setLibrary(m_library.get(), settings.links);
    return m_library->problem();
}

SavedSearch SearchController::searchFor(const Board &board, const QString &tags, const QString &basePath,
                                        const Submission &submission, ExistingFiles existing)
{
    SavedSearch search;
    search.board = board.name.toLower();
    search.tags = tags;
    search.basePath = resolveBasePath(basePath);
    search.pages = submission.pageCount;
    search.limit = submission.limit;
    search.existing = existing;
    return search;
}

SavedSearch SearchController::forUpdate(SavedSearch search, bool verify)
{
    search.existing = ExistingFiles::from(true, true, search.existing.verifies() || verify);
    return search;
}

BatchOrder SearchController::orderFor(const SavedSearch &search, const Board &board)
{
    BatchOrder order;
    order.board = board;
    order.encodedTags = search.encodedTags();
    order.pageCount = search.pages;
    order.postsPerPage = board.adapter().limits().sendsPageSize ? pageLimitValue(search.limit) : 0;
    order.folder = search.folder();
    order.skipExisting = search.existing.skips();
    order.newOnly = search.existing.newOnly();
    order.verify = search.existing.verifies();
    order.sidecars = search.sidecars;
    order.searchName = board.name + QStringLiteral(": ") + search.tags.simplified();
    return order;
}

QString SearchController::save(const SavedSearch &search) const
{
    SavedSearches saved(m_settingsFile);
    // Writing back what could not be read would lose it.
    const QString problem = saved.load(boards());
    if (!problem.isEmpty())
        return tr("The search was not saved, as the saved searches could not all be read: %1").arg(problem);
    saved.add(search);
    const QString error = saved.save();
    if (!error.isEmpty())
        return tr("The search was not saved: %1").arg(error);
    return {};
}

QString SearchController::remove(const SavedSearch &search) const
{
    SavedSearches saved(m_settingsFile);
    const QString problem = saved.load(boards());
    if (!problem.isEmpty())
        return tr("The search was not removed, as the saved searches could not all be read: %1").arg(problem);
    if (!saved.remove(search))
        return {};
    const QString error = saved.save();
    if (!error.isEmpty())
        return tr("The search was not removed: %1").arg(error);
    return {};
}

SavedSearchList SearchController::savedSearches() const
{
    SavedSearches saved(m_settingsFile);
    SavedSearchList list;
    list.problem = saved.load(boards());
    list.searches = saved.searches();
    return list;
}

int SearchController::start(const SavedSearch &search, const QString &label)
{
    SearchRun run;
    run.search = search;
    run.label = label;
    return launch(run);
}

bool SearchController::isRunning(const SavedSearch &search) const
{
    return std::any_of(m_running.begin(), m_running.end(),
                       [&search](const auto &entry) { return sameBatch(entry.second.search, search); });
}

bool SearchController::sameBatch(const SavedSearch &one, const SavedSearch &other)
{
    // Both folders are absolute and clean.
    return one.board.compare(other.board, Qt::CaseInsensitive) == 0 && one.encodedTags() == other.encodedTags() && one.pages == other.pages
        && one.folder() == other.folder();
}

int SearchController::launch(SearchRun run)
{
    const SettingsResult settings = m_settings();
    if (!settings.ok()) {
        emit settingsUnusable(run, settings.error);
        return 0;
    }
    const Board *board = settings.settings.board(run.search.board);
    if (!board) {
        emit settingsUnusable(run, tr("no board is named %1").arg(run.search.board));
        return 0;
    }
    run.board = *board;
    BatchOrder order = orderFor(run.search, *board);
    order.refetchDeleted = m_refetchDeleted;
    // Checked before any request, so that a folder that cannot be made costs
    // the board nothing, and checked at each search's turn, as only then is
    // it known to work. Nothing is made yet: the engine makes the folder for
    // its first file.
    if (auto failure = BatchFolder(order.folder).checkCanBeMade()) {
        BatchSummary unmade;
        unmade.folder = order.folder;
        unmade.failure = failure;
        keepResult(run.search, unmade);
        emit endedBeforeStart(run, unmade);
        return 0;
    }
    // A blacklist or a rule of the search's own with a line that is no rule
    // leaves out nothing the user meant it to: nothing is fetched until it
    // is mended.
    if (const QString problem = screen(run, order); !problem.isEmpty()) {
        BatchSummary refused;
        refused.failure = Failure{FailureKind::BadSettings, 0, problem, {}};
        emit endedBeforeStart(run, refused);
        return 0;
    }
    cutToTagLimit(run, *board, order);
    run.batchId = m_engine->startBatch(order);
    m_running[run.batchId] = run;
    emit searchStarted(run);
    return run.batchId;
}

std::vector<Board> SearchController::boards() const
{
    const SettingsResult settings = m_settings();
    return settings.ok() ? settings.settings.boards : builtInBoards();
}

namespace {

// The batch's filter as it is so far, to add to.
std::shared_ptr<BatchFilter> filterToExtend(const BatchOrder &order)
{
    if (const auto *kept = dynamic_cast<const BatchFilter *>(order.screen.get()))
        return std::make_shared<BatchFilter>(*kept);
    return std::make_shared<BatchFilter>();
}

} // namespace

// The front end's blacklist for the search, and the search's own rules.
QString SearchController::screen(const SearchRun &run, BatchOrder &order) const
{
    if (m_screens) {
        QString problem;
        order.screen = m_screens(run.search, &problem);
        if (!problem.isEmpty())
            return problem;
    }
    PostFilter::Parsed own = PostFilter::parse(run.search.rules);
    if (!own.ok()) {
        for (RuleProblem &problem : own.problems)
            problem.list = tr("The rules of this search");
        return own.describe();
    }
    if (own.filter.isEmpty())
        return {};
    auto screen = filterToExtend(order);
    screen->searchRules = own.filter;
    order.screen = screen;
    return {};
}

// A search with more tags than the board takes sends what it takes; the
// rest are applied here to what the board lists, beside the blacklist. The
// folder keeps the whole search's name.
void SearchController::cutToTagLimit(const SearchRun &run, const Board &board, BatchOrder &order)
{
    const int limit = m_tagLimit >= 0 ? m_tagLimit : board.searchTagLimit();
    const TagSplit split = TagLimit::split(run.search.tags, limit);
    if (!split.isSplit())
        return;
    order.encodedTags = QString::fromStdString(encodeTags(split.sent.join(u' ')));
    auto screen = filterToExtend(order);
    screen->required = split.required;
    order.screen = screen;
    emit tagsCut(run, TagLimit::message(board.name, limit, split));
}

void SearchController::runOneAfterAnother(const QList<SavedSearch> &searches)
{
    if (m_sequence.active())
        return;
    if (searches.isEmpty()) {
        emit sequenceFinished(SearchTotals{});
        return;
    }
    for (const SavedSearch &search : searches) {
        SearchRun run;
        run.search = search;
        run.position = int(m_sequence.waiting.size()) + 1;
        run.count = int(searches.size());
        m_sequence.waiting.push_back(run);
    }
    m_sequence.totals.searches = int(searches.size());
    runNext();
}

void SearchController::runNext()
{
    if (!m_sequence.active() || m_sequence.batchId != 0)
        return;
    if (m_sequence.totals.stopped)
        m_sequence.waiting.clear();
    if (m_sequence.waiting.empty()) {
        const SearchTotals totals = std::exchange(m_sequence, Sequence{}).totals;
        emit sequenceFinished(totals);
        return;
    }
    const SearchRun run = m_sequence.waiting.front();
    m_sequence.waiting.erase(m_sequence.waiting.begin());
    if (isRunning(run.search)) {
        emit alreadyRunning(run);
        runNext();
        return;
    }
    emit searchStarting(run);
    m_sequence.batchId = launch(run);
    if (m_sequence.batchId == 0) // ended before it began, and told why
        QMetaObject::invokeMethod(this, &SearchController::runNext, Qt::QueuedConnection);
}

void SearchController::stop()
{
    for (const SearchRun &run : std::exchange(m_sequence.waiting, {}))
        emit dropped(run);
    m_sequence.totals.stopped = m_sequence.active();
    // Every running batch ends at once, reporting through batchFinished.
    m_engine->abortAll();
}

void SearchController::onBatchFinished(const BatchSummary &summary)
{
    const auto it = m_running.find(summary.batchId);
    if (it == m_running.end())
        return;
    const SearchRun run = it->second;
    m_running.erase(it);
    keepResult(run.search, summary);
    emit batchFinished(run, summary);
    if (run.batchId != m_sequence.batchId)
        return;
    m_sequence.batchId = 0;
    m_sequence.totals.add(summary);
    // The engine is still inside its signal: the next batch starts after it.
    QMetaObject::invokeMethod(this, &SearchController::runNext, Qt::QueuedConnection);
}

void SearchController::keepResult(const SavedSearch &search, const BatchSummary &summary) const
{
    SavedSearches saved(m_settingsFile);
    // Writing back what could not be read would lose it; a search run from
    // the fields that is not saved leaves the file alone.
    if (!saved.load(boards()).isEmpty())
        return;
    const bool ranWell = !summary.aborted && !summary.failure && summary.pagesFailed == 0;
    if (saved.recordRun(search, m_clock(), summary.saved + summary.repaired, summary.failed, ranWell))
        saved.save();
}

} // namespace kestrelpix
