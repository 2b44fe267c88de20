/*
 * Lists a folder's regular files once and then answers from memory which post ids have a file
 * there and at what path. Names that can be rebuilt exactly from their numbers go into a compact
 * vector, and other readable names are kept whole in a map keyed by id text. Scanning fills both,
 * then sorts and prunes them so that an id is left in only one; look-ups try the vector first,
 * then the map.
 */
#include "engine/folderindex.h"

#include "board/postfilename.h"

#include <QDir>
#include <QDirIterator>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace kestrelpix {

namespace {

// The number a text of plain digits is, when writing that number gives the
// same text back.
std::optional<quint64> canonicalNumber(QStringView digits)
{
    // "0" passes but "007" does not: printing 7 would not give the three digits back. A number too
    // large for 64 bits is refused below through ok.
    if (digits.isEmpty() || (digits.size() > 1 && digits.front() == u'0'))
        return std::nullopt;
    bool ok = false;
    const quint64 number = digits.toULongLong(&ok);
    return ok ? std::optional<quint64>(number) : std::nullopt;
}

} // namespace

FolderIndex FolderIndex::scan(const QString &folder)
{
    FolderIndex index;
    index.m_folder = folder;
    // An empty folder stays empty, since a slash added to it would point at the root.
    if (!index.m_folder.isEmpty() && !index.m_folder.endsWith(u'/') && !index.m_folder.endsWith(QDir::separator()))
        index.m_folder += u'/';
    // The iterator learns each entry's type from the directory listing
    // itself, so a large folder costs no file-system call per file.
    QDirIterator entries(folder, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (entries.hasNext())
        index.add(entries.nextFileInfo().fileName());

    // One entry per post: the lowest index.
    auto &numbered = index.m_numbered;
    // Index breaks ties because unique keeps the first of equal ids: id 7 under indexes 3 and 1
    // sorts as 1, 3 and keeps 1. The order by id is also what findNumbered's binary search relies
    // on.
    std::sort(numbered.begin(), numbered.end(), [](const Numbered &a, const Numbered &b) {
        return a.id != b.id ? a.id < b.id : a.index < b.index;
    });
    numbered.erase(std::unique(numbered.begin(), numbered.end(),
                               [](const Numbered &a, const Numbered &b) { return a.id == b.id; }),
                   numbered.end());
    numbered.shrink_to_fit();
    // A post under both kinds of name keeps the lower index alone.
    for (auto other = index.m_others.begin(); other != index.m_others.end();) {
        // Looked up afresh each round, as the erase below shifts the vector's entries; it leaves
        // their order intact.
        const Numbered *same = index.findNumbered(other.key());
        if (same && same->index <= other->index) {
            other = index.m_others.erase(other);
            continue;
        }
        if (same)
            numbered.erase(numbered.begin() + (same - numbered.data()));
        ++other;
    }
    return index;
}

QString FolderIndex::Numbered::name() const
{
    const auto length = qsizetype(std::find(extension.cbegin(), extension.cend(), '\0') - extension.cbegin());
    return u' ' + QString::number(index) + u' ' + QString::number(id) + u'.'
           + QLatin1StringView(extension.data(), length);
}

const FolderIndex::Numbered *FolderIndex::findNumbered(const QString &idText) const
{
    const std::optional<quint64> id = canonicalNumber(idText);
    if (!id)
        return nullptr;
    const auto found = std::lower_bound(m_numbered.cbegin(), m_numbered.cend(), *id,
                                        [](const Numbered &entry, quint64 wanted) { return entry.id < wanted; });
    return found != m_numbered.cend() && found->id == *id ? &*found : nullptr;
}

bool FolderIndex::contains(const QString &idText) const
{
    return findNumbered(idText) || m_others.contains(idText);
}

QString FolderIndex::filePath(const QString &idText) const
{
    if (const Numbered *entry = findNumbered(idText))
        return m_folder + entry->name();
    const auto found = m_others.constFind(idText);
    return found == m_others.cend() ? QString() : m_folder + found->name;
}

void FolderIndex::add(const QString &name)
{
    const std::optional<postfilename::Parts> parsed = postfilename::read(name);
    if (!parsed)
        return;
    const QStringView extension = QStringView(parsed->extension).mid(1);
    const std::optional<quint64> id = canonicalNumber(parsed->idText);
    const QString indexText = QString::number(parsed->index);
    // Only a name that the numbers give back exactly is kept as numbers.
    if (id && extension.size() < 6 && QStringView(name).mid(1).startsWith(indexText + u' ')) {
        Numbered entry;
        entry.id = *id;
        entry.index = parsed->index;
        for (qsizetype i = 0; i < extension.size(); ++i)
            entry.extension[size_t(i)] = char(extension[i].unicode());
        m_numbered.push_back(entry);
        return;
    }
    const QString &idText = parsed->idText;
    const auto existing = m_others.constFind(idText);
    // Duplicates are settled here for this map only; those in the vector wait for the sort in
    // scan.
    if (existing != m_others.cend() && existing->index <= parsed->index)
        return;
    m_others.insert(idText, Entry{name, parsed->index});
}

} // namespace kestrelpix
