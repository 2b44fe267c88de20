#include "engine/folderindex.h"

#include <QDir>
#include <QDirIterator>
#include <QStringView>

#include <optional>

namespace kestrelpix {

namespace {

// As long as the digits a post id may have in a file name.
constexpr qsizetype kMaxIdDigits = 20;
constexpr qsizetype kMaxIndexDigits = 10;
constexpr qsizetype kMaxExtension = 5;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The run of digits at the start of text, at most maxDigits long and
// followed by something that is not a digit.
qsizetype digitRun(QStringView text, qsizetype maxDigits)
{
    qsizetype n = 0;
    while (n < text.size() && isDigit(text[n]))
        ++n;
    return n > maxDigits ? 0 : n;
}

bool isExtension(QStringView text)
{
    if (text.isEmpty() || text.size() > kMaxExtension || text == u"part")
        return false;
    for (const QChar c : text) {
        if (!isDigit(c) && !(c >= u'a' && c <= u'z'))
            return false;
    }
    return true;
}

struct ParsedName {
    quint64 index = 0;
    QStringView idText;
};

// " <index> <id>.<extension>" and nothing else.
std::optional<ParsedName> parseName(QStringView name)
{
    if (!name.startsWith(u' '))
        return std::nullopt;
    QStringView rest = name.mid(1);
    const qsizetype indexDigits = digitRun(rest, kMaxIndexDigits);
    if (indexDigits == 0 || indexDigits >= rest.size() || rest[indexDigits] != u' ')
        return std::nullopt;
    ParsedName parsed;
    parsed.index = rest.first(indexDigits).toULongLong();
    rest = rest.mid(indexDigits + 1);
    const qsizetype idDigits = digitRun(rest, kMaxIdDigits);
    if (idDigits == 0 || idDigits >= rest.size() || rest[idDigits] != u'.' || !isExtension(rest.mid(idDigits + 1)))
        return std::nullopt;
    parsed.idText = rest.first(idDigits);
    return parsed;
}

} // namespace

FolderIndex FolderIndex::scan(const QString &folder)
{
    FolderIndex index;
    index.m_folder = folder;
    if (!index.m_folder.isEmpty() && !index.m_folder.endsWith(u'/') && !index.m_folder.endsWith(QDir::separator()))
        index.m_folder += u'/';
    // The iterator learns each entry's type from the directory listing
    // itself, so a large folder costs no file-system call per file.
    QDirIterator entries(folder, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (entries.hasNext())
        index.add(entries.nextFileInfo().fileName());
    return index;
}

QString FolderIndex::filePath(const QString &idText) const
{
    const auto found = m_names.constFind(idText);
    return found == m_names.cend() ? QString() : m_folder + found->name;
}

void FolderIndex::add(const QString &name)
{
    const std::optional<ParsedName> parsed = parseName(name);
    if (!parsed)
        return;
    const QString id = parsed->idText.toString();
    const auto existing = m_names.constFind(id);
    if (existing != m_names.cend() && existing->index <= parsed->index)
        return;
    m_names.insert(id, Entry{name, parsed->index});
}

} // namespace kestrelpix
