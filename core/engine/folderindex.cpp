#include "engine/folderindex.h"

#include "board/postfilename.h"

#include <QDir>
#include <QDirIterator>
#include <QStringView>

#include <optional>

namespace kestrelpix {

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
    const std::optional<postfilename::Parts> parsed = postfilename::read(name);
    if (!parsed)
        return;
    const QString &id = parsed->idText;
    const auto existing = m_names.constFind(id);
    if (existing != m_names.cend() && existing->index <= parsed->index)
        return;
    m_names.insert(id, Entry{name, parsed->index});
}

} // namespace kestrelpix
