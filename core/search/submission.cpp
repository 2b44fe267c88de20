/*
 * Checks what was typed for a search and turns it into a Submission. read() returns at the first
 * problem, so the encoded tags, limit and folder are set only when the page count and any limit in
 * use have passed.
 */
#include "search/submission.h"

#include "board/asciidigits.h"
#include "search/presets.h"
#include "search/tagrewriting.h"

#include <QDir>

#include <limits>

namespace kestrelpix {

// pageCount is written only on success and may be null when just the check is wanted.
bool isValidPageCount(const QString &text, int *pageCount)
{
    if (!isAsciiDigits(text))
        return false;
    // Accumulate with a cap so that any number of digits is read safely.
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    qint64 value = 0;
    for (const QChar c : text) {
        // The value is at most kMax before each step, so the product fits in 64 bits; 2147483648
        // is refused at its last digit.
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
    // Text of zeros alone is refused ("000" has three in three characters), while "010" passes.
    return isAsciiDigits(text) && text.count(u'0') != text.size();
}

int pageLimitValue(const QString &text)
{
    if (!isValidPageLimit(text))
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    // Only digits get this far, so toInt() fails only on overflow, which is capped.
    return ok ? value : std::numeric_limits<int>::max();
}

QString resolveBasePath(const QString &basePath)
{
    // A relative path depends on the working folder at the time of the call; an absolute one is
    // only cleaned.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(basePath)));
}

Submission SubmissionReader::read(const Board &board, const QString &tags, const QString &pages,
                                  const QString &limit, const QString &basePath)
{
    Submission submission;
    if (!isValidPageCount(pages, &submission.pageCount)) {
        submission.problem = Submission::InvalidPageCount;
        submission.problemText = tr("Attempted invalid pagecount: ") + pages;
        return submission;
    }
    // An empty Num or its greeting asks for the board's own page size.
    const bool boardsOwn = limit.trimmed().isEmpty() || limit.trimmed() == numGreeting();
    // Where the limit is not used, its text is not checked either and is kept as empty.
    const bool takesLimit = board.adapter().limits().sendsPageSize && !boardsOwn;
    if (takesLimit && !isValidPageLimit(limit)) {
        submission.problem = Submission::InvalidPageLimit;
        submission.problemText = tr("Attempted invalid pagelim: ") + limit;
        return submission;
    }
    submission.encodedTags = QString::fromStdString(encodeTags(tags));
    submission.limit = takesLimit ? limit : QString();
    submission.folder = buildFolderPath(resolveBasePath(basePath), submission.encodedTags);
    return submission;
}

} // namespace kestrelpix
