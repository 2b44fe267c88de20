/*
 * Keeps saved searches in a list and stores them as an array in an INI settings file. load fills
 * the list through readSearch, which checks an entry and gives a reason when it cannot be used,
 * and save replaces the stored array with the list. Adding, removing and recording a run change
 * only the list, so save must follow for them to last. Except in removeAt, entries are found by
 * isSameSearch, which looks at board, tags and folder and not at the options.
 */
#include "search/savedsearches.h"

#include "search/submission.h"
#include "search/tagrewriting.h"
#include "board/boardfamilies.h"
#include "board/initext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace kestrelpix {

namespace {

const QString kGroup = QStringLiteral("searches");
// Far more than anyone keeps; a larger count in the file is a damaged file.
constexpr int kMaxSearches = 10000;
// A search's own rules are typed by hand; far longer is a damaged file.
constexpr qsizetype kMaxRulesLength = 64 * 1024;

QString textValue(const QSettings &settings, const QString &key)
{
    return iniText(settings.value(key));
}

// Tells three cases apart: a missing key gives the fallback, a known word gives its value, and
// other text gives nullopt so that the caller can decide what damage costs.
std::optional<bool> flagValue(const QSettings &settings, const QString &key, bool fallback)
{
    if (!settings.contains(key))
        return fallback;
    const QString text = textValue(settings, key).trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

// What the runs found is the program's own note: a damaged one is read as
// never run rather than costing the search.
CheckRecord readLastRun(const QSettings &settings)
{
    CheckRecord record;
    const QDateTime at = QDateTime::fromString(textValue(settings, QStringLiteral("last_run")), Qt::ISODate);
    // Without a readable time the other last_ keys are not looked at, and the default record
    // stands for never run.
    if (!at.isValid())
        return record;
    const auto count = [&settings](const char *key) {
        bool ok = false;
        const int value = textValue(settings, QString::fromLatin1(key)).toInt(&ok);
        // Text that is no int reads as 0, and the rest is held between 0 and 1073741824: "-5"
        // gives 0 and "2000000000" gives 1073741824.
        return ok ? std::clamp(value, 0, 1 << 30) : 0;
    };
    record.lastChecked = at.toUTC();
    record.newFiles = count("last_new");
    record.failed = count("last_failed");
    record.emptyChecks = std::min(count("empty_runs"), 32);
    // Both a missing and a damaged flag read as a run that went well.
    record.ranWell = flagValue(settings, QStringLiteral("last_ok"), true).value_or(true);
    return record;
}

// One entry of the array, or why it cannot be used.
std::optional<SavedSearch> readSearch(const QSettings &settings, const std::vector<Board> &boards, QString *problem)
{
    // Keys are read relative to the array index the caller has set. The first check that fails
    // writes problem and returns nullopt; on success problem is left alone.
    SavedSearch search;
    search.board = textValue(settings, QStringLiteral("board")).trimmed().toLower();
    const auto board = std::find_if(boards.cbegin(), boards.cend(),
                                    [&](const Board &b) { return b.isNamed(search.board); });
    if (board == boards.cend()) {
        QStringList names;
        for (const Board &b : boards)
            names << b.name.toLower();
        // The last name is taken off to stand after "or", giving "a, b or c". With a single board
        // the list is then empty and that name stands alone.
        const QString last = names.isEmpty() ? QString() : names.takeLast();
        *problem = QStringLiteral("the board must be ")
                   + (names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last);
        return std::nullopt;
    }
    search.tags = textValue(settings, QStringLiteral("tags"));
    search.basePath = textValue(settings, QStringLiteral("folder"));
    // Trimmed only for this test; the folder is kept with the spaces it has.
    if (search.basePath.trimmed().isEmpty()) {
        *problem = QStringLiteral("the folder is missing");
        return std::nullopt;
    }
    if (!isValidPageCount(textValue(settings, QStringLiteral("pages")).trimmed(), &search.pages)) {
        *problem = QStringLiteral("the pages must be a whole number from 1");
        return std::nullopt;
    }
    // Only boards that take a page size have one saved; none (as searches
    // saved before a board took one have) is the board's own.
    if (board->adapter().limits().sendsPageSize) {
        search.limit = textValue(settings, QStringLiteral("limit")).trimmed();
        if (!search.limit.isEmpty() && !isValidPageLimit(search.limit)) {
            *problem = QStringLiteral("the %1 limit must be a whole number from 1").arg(board->name);
            return std::nullopt;
        }
    }
    const auto skip = flagValue(settings, QStringLiteral("skip_existing"), true);
    const auto newOnly = flagValue(settings, QStringLiteral("new_only"), false);
    const auto verify = flagValue(settings, QStringLiteral("verify"), false);
    // Must come before the values are taken out below. Damage in one of these costs the search,
    // because they decide how existing files are treated, while a damaged last_ok does not.
    if (!skip || !newOnly || !verify) {
        *problem = QStringLiteral("skip_existing, new_only and verify must be true or false");
        return std::nullopt;
    }
    search.existing = ExistingFiles::from(*skip, *newOnly, *verify);
    const auto sidecars = Sidecars::parse(textValue(settings, QStringLiteral("sidecars")).trimmed());
    if (!sidecars) {
        *problem = QStringLiteral("sidecars must be txt, json or txt,json");
        return std::nullopt;
    }
    search.sidecars = *sidecars;
    // Checked when the search runs, as a blacklist is: a broken rule keeps
    // it from running, and it can still be listed, edited and forgotten.
    search.rules = textValue(settings, QStringLiteral("rules"));
    // The size counts UTF-16 units, so exactly 65536 of them still pass.
    if (search.rules.size() > kMaxRulesLength) {
        *problem = QStringLiteral("its rules are longer than %1 characters").arg(kMaxRulesLength);
        return std::nullopt;
    }
    search.lastRun = readLastRun(settings);
    return search;
}

void writeSearch(QSettings &settings, const SavedSearch &search)
{
    settings.setValue(QStringLiteral("board"), search.board.toLower());
    settings.setValue(QStringLiteral("tags"), search.tags);
    settings.setValue(QStringLiteral("folder"), search.basePath);
    settings.setValue(QStringLiteral("pages"), search.pages);
    // Optional keys are left out when empty. That is enough to clear an earlier value only because
    // save removes the whole group before writing.
    if (!search.limit.isEmpty())
        settings.setValue(QStringLiteral("limit"), search.limit);
    settings.setValue(QStringLiteral("skip_existing"), search.existing.skips());
    settings.setValue(QStringLiteral("new_only"), search.existing.newOnly());
    settings.setValue(QStringLiteral("verify"), search.existing.verifies());
    if (search.sidecars.any())
        settings.setValue(QStringLiteral("sidecars"), search.sidecars.toString());
    if (!search.rules.trimmed().isEmpty())
        settings.setValue(QStringLiteral("rules"), search.rules);
    const CheckRecord &last = search.lastRun;
    // A search that never ran gets no last_ keys, which readLastRun turns back into a default
    // record.
    if (!last.lastChecked.isValid())
        return;
    // Written in UTC, as readLastRun returns it. This format has whole seconds, so a reloaded time
    // can lie a fraction of a second before the one in memory.
    settings.setValue(QStringLiteral("last_run"), last.lastChecked.toUTC().toString(Qt::ISODate));
    settings.setValue(QStringLiteral("last_new"), last.newFiles);
    settings.setValue(QStringLiteral("last_failed"), last.failed);
    settings.setValue(QStringLiteral("last_ok"), last.ranWell);
    settings.setValue(QStringLiteral("empty_runs"), last.emptyChecks);
}

} // namespace

QString SavedSearch::encodedTags() const
{
    return QString::fromStdString(encodeTags(tags));
}

// Worked out anew on each call from the base path as it was saved, so a change to the path or the
// tags shows at once.
QString SavedSearch::folder() const
{
    return buildFolderPath(resolveBasePath(basePath), encodedTags());
}

bool SavedSearch::isSameSearch(const SavedSearch &other) const
{
    // The board's case does not count, but tags must be equal as text: "a b" and "b a" are two
    // searches. Folders are cleaned first, so "pics/x/" equals "pics/x"; this compares text only
    // and does not look at the disk.
    return board.compare(other.board, Qt::CaseInsensitive) == 0 && tags == other.tags
        && QDir::cleanPath(QDir::fromNativeSeparators(basePath))
               == QDir::cleanPath(QDir::fromNativeSeparators(other.basePath));
}

SavedSearches::SavedSearches(const QString &filePath)
    : m_filePath(filePath)
{
}

QString SavedSearches::load()
{
    return load(builtInBoards());
}

QString SavedSearches::load(const std::vector<Board> &boards)
{
    // Cleared before anything can fail, so entries of an earlier load never remain.
    m_searches.clear();
    // No file yet is no problem: the list is empty and so is the message.
    if (!QFileInfo(m_filePath).isFile())
        return {};
    QSettings settings(m_filePath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be read").arg(m_filePath);

    QStringList problems;
    const int size = settings.beginReadArray(kGroup);
    if (size > kMaxSearches)
        problems << QStringLiteral("only the first %1 of %2 saved searches were read").arg(kMaxSearches).arg(size);
    for (int i = 0; i < std::min(size, kMaxSearches); ++i) {
        // The index counts from 0, while the keys in the file and the message below count from 1.
        settings.setArrayIndex(i);
        QString problem;
        // An entry that cannot be used is passed over and the rest are still read, so a message
        // from load does not mean that the list is empty.
        if (const auto search = readSearch(settings, boards, &problem))
            m_searches << *search;
        else
            problems << QStringLiteral("saved search %1: %2").arg(i + 1).arg(problem);
    }
    settings.endArray();
    if (problems.isEmpty())
        return {};
    return QStringLiteral("In %1: %2").arg(m_filePath, problems.join(QStringLiteral("; ")));
}

QString SavedSearches::save() const
{
    const QFileInfo info(m_filePath);
    // QSettings is given only the file, so its folder is made first; mkpath also succeeds when the
    // folder is already there.
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("the folder of the settings file %1 could not be made").arg(m_filePath);
    // The file may come to hold account keys: a new one is its owner's alone,
    // and rewriting keeps the permissions a file has.
    if (!info.exists()) {
        QFile fresh(m_filePath);
        // NewOnly makes the open fail if the file has appeared since the check above, so it is not
        // emptied.
        if (!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QStringLiteral("the settings file %1 could not be made").arg(m_filePath);
        // Set while the file is still empty, before any setting is written to it.
        fresh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QSettings settings(m_filePath, QSettings::IniFormat);
    // Writing a file the reader did not understand would lose what it holds.
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be read, so it was left as it is").arg(m_filePath);
    // Without this, going from five searches to three would leave the keys of the last two behind.
    // Other groups in the file stay.
    settings.remove(kGroup);
    settings.beginWriteArray(kGroup, int(m_searches.size()));
    for (int i = 0; i < m_searches.size(); ++i) {
        settings.setArrayIndex(i);
        writeSearch(settings, m_searches.at(i));
    }
    settings.endArray();
    // Writes now, so that the status below tells how it went. Left to the destructor, a failure
    // could no longer be reported.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 could not be written").arg(m_filePath);
    return {};
}

void SavedSearches::add(const SavedSearch &search)
{
    const auto same = std::find_if(m_searches.begin(), m_searches.end(),
                                   [&](const SavedSearch &saved) { return saved.isSameSearch(search); });
    if (same == m_searches.end()) {
        // A new search goes to the end; one saved again keeps its place in the list.
        m_searches << search;
        return;
    }
    // Saved again with other options, it is still the search that ran.
    const CheckRecord history = same->lastRun;
    *same = search;
    // The old record returns only when the new search brings none of its own. It had to be copied
    // first, as the assignment overwrites it.
    if (!search.lastRun.lastChecked.isValid())
        same->lastRun = history;
}

bool SavedSearches::remove(const SavedSearch &search)
{
    // Takes out every match, not just the first: load appends entries without comparing them, so a
    // file can hold the same search twice.
    return m_searches.removeIf([&](const SavedSearch &saved) { return saved.isSameSearch(search); }) > 0;
}

// Later entries move down by one, so indexes taken before the call no longer fit them.
bool SavedSearches::removeAt(qsizetype index)
{
    if (index < 0 || index >= m_searches.size())
        return false;
    m_searches.removeAt(index);
    return true;
}

bool SavedSearches::recordRun(const SavedSearch &search, const QDateTime &at, int newFiles, int failed, bool ranWell)
{
    // Looked up again by what identifies it, so the caller may pass a copy whose options have
    // since changed. If the search is no longer in the list, nothing is recorded and the result is
    // false.
    const auto same = std::find_if(m_searches.begin(), m_searches.end(),
                                   [&](const SavedSearch &saved) { return saved.isSameSearch(search); });
    if (same == m_searches.end())
        return false;
    // The new record is worked out from the old one, so runs must be recorded in the order they
    // happened.
    same->lastRun = UpdateSchedule::afterCheck(same->lastRun, at, newFiles, failed, ranWell);
    return true;
}

} // namespace kestrelpix
