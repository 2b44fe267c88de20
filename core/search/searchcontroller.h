#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "board/boardsettings.h"
#include "engine/batchorder.h"
#include "engine/batchprogress.h"
#include "engine/downloadengine.h"
#include "library/library.h"
#include "search/savedsearches.h"
#include "search/searchtotals.h"
#include "search/submission.h"

#include <functional>
#include <memory>
#include <map>
#include <vector>

namespace kestrelpix {

// One search on its way: alone (position 0) or the position-th of count
// searches run one after another.
struct SearchRun {
    SavedSearch search;
    int position = 0;
    int count = 0;
    int batchId = 0;    // once its batch has started
    QString label;      // the front end's own name for it, as it passed to start()
    Board board;        // as the settings had it when it started; empty before

    bool inSequence() const { return position > 0; }
};

// The saved searches of the settings file as read, with why some could not be.
struct SavedSearchList {
    QList<SavedSearch> searches;
    QString problem; // empty when every entry was read
};

// Runs searches for both front ends: builds the engine's order from a search,
// runs single searches and saved searches one after another with their
// totals, and keeps the saved searches. The window and the command line only
// show what it reports.
class SearchController : public QObject
{
    Q_OBJECT

public:
    // The board settings a batch starts with, asked for at each start so that
    // a changed configuration counts without a restart.
    using SettingsSource = std::function<SettingsResult()>;
    // What screens a search's posts (its blacklist), or why it cannot be had:
    // then the search does not start.
    using ScreenSource = std::function<std::shared_ptr<const PostScreen>(const SavedSearch &, QString *problem)>;

    SearchController(const DownloadSettings &downloads, const QString &settingsFile, SettingsSource settings,
                     QObject *parent = nullptr);
    ~SearchController() override;

    const QString &settingsFile() const { return m_settingsFile; }
    void setScreenSource(ScreenSource screens) { m_screens = std::move(screens); }
    // The tags every board takes in one search, in place of each board's
    // own limit (0: any number; -1: each board's own).
    void setTagLimit(int limit) { m_tagLimit = limit; }
    // Opens the library every later batch records into and asks (which
    // posts were deleted here, which are saved elsewhere); without one,
    // batches go by the folder alone, as they do when the settings turn it
    // off. Why it cannot be used, if so: the batches then run without it.
    std::optional<Failure> openLibrary(const LibrarySettings &settings);
    const Library *library() const { return m_library.get(); }
    // Posts the library saw saved into a folder and deleted from it since
    // are fetched again by the batches started from now on.
    void setRefetchDeleted(bool refetch) { m_refetchDeleted = refetch; }

    // Where the time a run ended comes from; the system clock unless a test
    // sets its own.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

    // A search as the user gave it: the base folder is kept absolute, so that
    // the search fills the same folder from wherever it is run again.
    static SavedSearch searchFor(const Board &board, const QString &tags, const QString &basePath,
                                 const Submission &submission, ExistingFiles existing);
    // An update of saved searches fetches what is new: paging stops where the
    // folder already has every post. verify checks every search's files.
    static SavedSearch forUpdate(SavedSearch search, bool verify);
    // The engine's order for a search on a board with these settings.
    static BatchOrder orderFor(const SavedSearch &search, const Board &board);

    // Keeping searches in the settings file. Each returns the words for why
    // it could not, or an empty text.
    QString save(const SavedSearch &search) const; // adds it, or replaces the same search
    QString remove(const SavedSearch &search) const;
    SavedSearchList savedSearches() const;
    // The boards as the settings have them now (the built-in ones alone
    // while the settings cannot be read).
    std::vector<Board> boards() const;

    // Starts one search now, beside whatever runs. The batch id, or 0 when it
    // ended before it began (and was told so).
    int start(const SavedSearch &search, const QString &label = {});
    // Whether a batch of the same search into the same folder is running: a
    // second one would fetch every file twice into the same names.
    bool isRunning(const SavedSearch &search) const;
    // Whether two searches make the same batch: the same board, tags, pages and folder.
    static bool sameBatch(const SavedSearch &one, const SavedSearch &other);

    // Runs the searches one after another, each when the one before has
    // ended; a search whose batch is already running is left out. Nothing
    // happens while such a run is on.
    void runOneAfterAnother(const QList<SavedSearch> &searches);
    bool sequenceActive() const { return m_sequence.active(); }

    // Stops everything: the searches still waiting in a run are dropped, and
    // every running batch ends (finished files are kept).
    void stop();

    int runningBatches() const { return int(m_running.size()); }

signals:
    // A search of a run is about to start.
    void searchStarting(const kestrelpix::SearchRun &run);
    void searchStarted(const kestrelpix::SearchRun &run);
    // The board settings could not be used: the search did not start.
    void settingsUnusable(const kestrelpix::SearchRun &run, const QString &error);
    // The batch ended before any request: its folder cannot be made.
    void endedBeforeStart(const kestrelpix::SearchRun &run, const kestrelpix::BatchSummary &summary);
    // A search of a run was left out, its batch being already under way.
    void alreadyRunning(const kestrelpix::SearchRun &run);
    // The search has more tags than its board takes: the board gets the
    // first ones, the rest are applied here. message says so in words.
    void tagsCut(const kestrelpix::SearchRun &run, const QString &message);
    // A search of a run that was stopped before it began.
    void dropped(const kestrelpix::SearchRun &run);

    // Of a started batch, as the engine tells them.
    void pageDone(int batchId, int page, int saved, int failed, const kestrelpix::Failure &firstFailure,
                  int alreadyThere, int filtered, int linked, int deletedHere);
    void postFiltered(int batchId, int page, int index, const QString &id, const QString &reason);
    void pageFailed(int batchId, int page, const kestrelpix::Failure &failure);
    void postFailed(int batchId, int page, int index, const QString &id, const kestrelpix::Failure &failure);
    void progress(const kestrelpix::BatchProgress &progress);
    void batchFinished(const kestrelpix::SearchRun &run, const kestrelpix::BatchSummary &summary);

    // A run of searches one after another has ended.
    void sequenceFinished(const kestrelpix::SearchTotals &totals);

private:
    struct Sequence {
        std::vector<SearchRun> waiting;
        int batchId = 0; // of the search now running; 0 between searches
        SearchTotals totals;
        bool active() const { return totals.searches > 0; }
    };

    int launch(SearchRun run);
    // What a run of a saved search found is kept with it in the settings file.
    void keepResult(const SavedSearch &search, const BatchSummary &summary) const;
    // Sets the batch's screen; why the search cannot run, or an empty text.
    QString screen(const SearchRun &run, BatchOrder &order) const;
    void cutToTagLimit(const SearchRun &run, const Board &board, BatchOrder &order);
    void onBatchFinished(const BatchSummary &summary);
    void runNext();

    std::unique_ptr<Library> m_library; // outlives the engine, deleted first
    DownloadEngine *m_engine;
    QString m_settingsFile;
    SettingsSource m_settings;
    Clock m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    ScreenSource m_screens;
    int m_tagLimit = -1;
    bool m_refetchDeleted = false;
    std::map<int, SearchRun> m_running; // by batch id
    Sequence m_sequence;
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::SearchRun)
Q_DECLARE_METATYPE(kestrelpix::SearchTotals)
