#include "search/submission.h"

#include "board/asciidigits.h"
#include "search/tagrewriting.h"

#include <QDir>

#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace kestrelpix {

namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

// The folders from the nearest existing one (excluded) down to `folder`,
// outermost first.
std::vector<fs::path> missingFolders(const fs::path &folder)
{
    std::vector<fs::path> missing;
    fs::path current = folder;
    std::error_code code;
    while (!current.empty() && !fs::exists(current, code)) {
        missing.insert(missing.begin(), current);
        const fs::path parent = current.parent_path();
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

void removeFolders(const std::vector<fs::path> &made)
{
    std::error_code ignored;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        fs::remove(*it, ignored);
}

} // namespace

bool isValidPageCount(const QString &text, int *pageCount)
{
    if (!isAsciiDigits(text))
        return false;
    // Accumulate with a cap so that any number of digits is read safely.
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    qint64 value = 0;
    for (const QChar c : text) {
        value = value * 10 + (c.unicode() - u'0');
        if (value > kMax)
            return false;
    }
    if (value < 1)
        return false;
    if (pageCount)
        *pageCount = static_cast<int>(value);
    return true;
}

bool isValidPageLimit(const QString &text)
{
    return isAsciiDigits(text) && text.count(u'0') != text.size();
}

QString resolveBasePath(const QString &basePath)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(basePath)));
}

QString createBatchFolder(const QString &folder)
{
    fs::path target = toPath(folder);
    if (!target.has_filename())
        target = target.parent_path(); // the trailing separator
    std::vector<fs::path> made;
    std::error_code code;
    for (const fs::path &missing : missingFolders(target)) {
        if (fs::create_directory(missing, code))
            made.push_back(missing);
        else if (code)
            break;
    }
    if (!code && !fs::is_directory(target, code) && !code)
        code = std::make_error_code(std::errc::not_a_directory); // a file of that name
    if (!code)
        return {};
    removeFolders(made);
    return SubmissionReader::tr("could not create the folder %1: %2")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(code.message()));
}

Submission SubmissionReader::read(Service service, const QString &tags, const QString &pages,
                                  const QString &limit, const QString &basePath)
{
    Submission submission;
    if (!isValidPageCount(pages, &submission.pageCount)) {
        submission.problem = Submission::InvalidPageCount;
        submission.problemText = tr("Attempted invalid pagecount: ") + pages;
        return submission;
    }
    if (service == Danbooru && !isValidPageLimit(limit)) {
        submission.problem = Submission::InvalidPageLimit;
        submission.problemText = tr("Attempted invalid pagelim: ") + limit;
        return submission;
    }
    submission.encodedTags = QString::fromStdString(encodeTags(tags));
    submission.limit = service == Danbooru ? limit : QString();
    submission.folder = buildFolderPath(resolveBasePath(basePath), submission.encodedTags);
    return submission;
}

} // namespace kestrelpix
