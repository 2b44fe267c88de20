#include "search/tagrewriting.h"

#include <QByteArray>
#include <QStringList>

namespace kestrelpix {

namespace {

#ifdef Q_OS_WIN
constexpr QChar kSeparator = u'\\';
#else
constexpr QChar kSeparator = u'/';
#endif

// What a folder whose tags leave no usable name is called.
const QString kEmptyName = QStringLiteral("_");

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Backslashes and double quotes are already gone when the tags come from
// encodeTags; dropping them here as well keeps any caller from naming a
// sub-folder through the tags.
QString withoutForbiddenCharacters(const QString &encodedTags)
{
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
            if (!isControl(c))
                cleaned += c;
        }
    }
    return cleaned;
}

// Cut at a character boundary, so that no half of a character is left.
QString cutToUtf8Bytes(const QString &name, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char32_t c = name.at(i).unicode();
        const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const qsizetype length = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + length > maxBytes)
            return name.left(i);
        bytes += length;
        if (pair)
            ++i;
    }
    return name;
}

QString withoutTrailingDotsAndSpaces(QString name)
{
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    return name;
}

// Windows opens a device instead of a folder for these names, whatever
// follows their first dot and whatever their case.
bool isDeviceName(const QString &stem)
{
    static const QStringList names = [] {
        QStringList list{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                         QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
        for (const QString &port : {QStringLiteral("COM"), QStringLiteral("LPT")}) {
            for (const QChar digit : QStringLiteral("0123456789\u00B9\u00B2\u00B3"))
                list << port + digit;
        }
        return list;
    }();
    return names.contains(withoutTrailingDotsAndSpaces(stem), Qt::CaseInsensitive);
}

QString withoutDeviceName(const QString &name)
{
    const qsizetype dot = name.indexOf(u'.');
    QString stem = dot < 0 ? name : name.left(dot);
    if (!isDeviceName(stem))
        return name;
    while (stem.endsWith(u' '))
        stem.chop(1);
    return stem + u'_' + name.mid(stem.size());
}

QString folderName(const QString &encodedTags)
{
    // A device name is at most seven characters at the start, so neither
    // the cut nor the trim can bring one back.
    const QString name = withoutDeviceName(withoutForbiddenCharacters(encodedTags));
    const QString trimmed = withoutTrailingDotsAndSpaces(cutToUtf8Bytes(name, maxFolderNameBytes));
    return trimmed.isEmpty() ? kEmptyName : trimmed;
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
    QString path = basePath;
    if (!path.isEmpty() && !isSeparator(path.back()))
        path += kSeparator;
    path += folderName(encodedTags);
    path += kSeparator;
    return path;
}

} // namespace kestrelpix
