#pragma once

#include <QHash>
#include <QString>

namespace kestrelpix {

// The posts that already have a finished file in a batch folder, found in
// one pass over the folder rather than one look-up per post.
//
// A file counts when it is a regular file named the way a batch names a
// post's file: " <index> <id>.<extension>", any index, an extension of one to
// five lower-case letters or digits. Temporary files of unfinished transfers
// (their names go on past the extension, or end in ".part"), folders and
// links do not count.
class FolderIndex
{
public:
    FolderIndex() = default;

    // A missing or unreadable folder gives an empty index.
    static FolderIndex scan(const QString &folder);

    bool contains(const QString &idText) const { return m_names.contains(idText); }
    // The full path of the post's file; when several indexes hold the same
    // post, the one with the lowest index. Empty when there is none.
    QString filePath(const QString &idText) const;
    qsizetype size() const { return m_names.size(); }
    // Calls visit(idText, filePath) for every post with a file.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (auto entry = m_names.cbegin(); entry != m_names.cend(); ++entry)
            visit(entry.key(), m_folder + entry->name);
    }

private:
    struct Entry {
        QString name;
        quint64 index = 0;
    };

    void add(const QString &name);

    QString m_folder; // ends in a separator
    QHash<QString, Entry> m_names;
};

} // namespace kestrelpix
