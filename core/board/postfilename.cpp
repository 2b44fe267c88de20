/*
 * Makes and reads back file names such as " 12 3456.jpg": a space, the index, a space, the post's
 * id and the extension. read() accepts a name only when all of it has that shape; temporary() and
 * isTemporary() deal with the longer form that ends in a tag and ".part".
 */
#include "board/postfilename.h"

#include <QRegularExpression>

namespace kestrelpix::postfilename {

namespace {

constexpr qsizetype kMaxIndexDigits = 10;
constexpr qsizetype kMaxExtension = 5;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The run of digits at the start of text, at most maxDigits long.
qsizetype digitRun(QStringView text, qsizetype maxDigits)
{
    qsizetype n = 0;
    while (n < text.size() && isDigit(text[n]))
        ++n;
    // A run that is too long counts as none instead of being cut, so read() refuses the name
    // rather than take part of a number.
    return n > maxDigits ? 0 : n;
}

bool isExtension(QStringView text)
{
    // "part" would otherwise pass as an extension, and " 12 3456.part" as a finished file.
    if (text.isEmpty() || text.size() > kMaxExtension || text == u"part")
        return false;
    for (const QChar c : text) {
        if (!isDigit(c) && !(c >= u'a' && c <= u'z'))
            return false;
    }
    return true;
}

} // namespace

QString make(int index, const QString &idText, const QString &extension)
{
    return u' ' + QString::number(index) + u' ' + idText + extension;
}

std::optional<Parts> read(QStringView name)
{
    if (!name.startsWith(u' '))
        return std::nullopt;
    QStringView rest = name.mid(1);
    const qsizetype indexDigits = digitRun(rest, kMaxIndexDigits);
    if (indexDigits == 0 || indexDigits >= rest.size() || rest[indexDigits] != u' ')
        return std::nullopt;
    Parts parts;
    parts.index = rest.first(indexDigits).toULongLong();
    rest = rest.mid(indexDigits + 1);
    const qsizetype idDigits = digitRun(rest, qsizetype(maxIdDigits));
    if (idDigits == 0 || idDigits >= rest.size() || rest[idDigits] != u'.' || !isExtension(rest.mid(idDigits + 1)))
        return std::nullopt;
    parts.idText = rest.first(idDigits).toString();
    parts.extension = rest.mid(idDigits).toString();
    return parts;
}

QString temporary(const QString &finalPath, quint32 tag)
{
    // Tag 42 adds ".0000002a.part"; isTemporary() relies on the zero padding to eight lower-case
    // digits.
    return finalPath + QStringLiteral(".%1.part").arg(tag, 8, 16, QLatin1Char('0'));
}

bool isTemporary(QStringView name)
{
    // The extension is optional because make() may be given an empty one.
    static const QRegularExpression pattern(QStringLiteral("^ \\d+ \\d+(\\.[a-z0-9]{1,5})?\\.[0-9a-f]{8}\\.part$"));
    return pattern.match(name).hasMatch();
}

} // namespace kestrelpix::postfilename
