#include "search/tagrewriting.h"

#include <QByteArray>

#include <limits>

namespace kestrelpix {

namespace {

#ifdef Q_OS_WIN
constexpr QChar kSeparator = u'\\';
#else
constexpr QChar kSeparator = u'/';
#endif

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

} // namespace

std::string encodeTags(const QString &tags)
{
    const QByteArray utf8 = tags.toUtf8();
    std::string out;
    out.reserve(static_cast<std::size_t>(utf8.size()));
    for (const char c : utf8) {
        if (c == '\\' || c == '"')
            continue;
        if (c == '\'')
            out += "%27";
        else
            out += c;
    }
    return out;
}

QString buildFolderPath(const QString &basePath, const QString &encodedTags)
{
    // Backslashes and double quotes are already gone when the tags come from
    // encodeTags; dropping them here as well keeps any caller from naming a
    // sub-folder through the tags.
    QString cleaned;
    cleaned.reserve(encodedTags.size());
    for (const QChar c : encodedTags) {
        switch (c.unicode()) {
        case u':':
            cleaned += u' ';
            break;
        case u'/': case u'\\': case u'"': case u'*': case u'?': case u'<': case u'>': case u'|':
            break;
        default:
            cleaned += c;
        }
    }

    QString path = basePath;
    if (!path.isEmpty() && !isSeparator(path.back()))
        path += kSeparator;
    path += cleaned;
    path += kSeparator;
    return path;
}

bool isNumber(const std::string &text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isValidPageCount(const QString &text, int *pageCount)
{
    const std::string utf8 = text.toStdString();
    if (!isNumber(utf8))
        return false;
    // Accumulate with a cap so that any number of digits is read safely.
    constexpr long long kMax = std::numeric_limits<int>::max();
    long long value = 0;
    for (const char c : utf8) {
        value = value * 10 + (c - '0');
        if (value > kMax)
            return false;
    }
    if (value < 1)
        return false;
    if (pageCount)
        *pageCount = static_cast<int>(value);
    return true;
}

} // namespace kestrelpix
