#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <vector>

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

    bool contains(const QString &idText) const;
    // The full path of the post's file; when several indexes hold the same
    // post, the one with the lowest index. Empty when there is none.
    QString filePath(const QString &idText) const;
    qsizetype size() const { return qsizetype(m_numbered.size()) + m_others.size(); }
    // Calls visit(idText, filePath) for every post with a file.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const Numbered &entry : m_numbered)
            visit(QString::number(entry.id), m_folder + entry.name());
        for (auto entry = m_others.cbegin(); entry != m_others.cend(); ++entry)
            visit(entry.key(), m_folder + entry->name);
    }

private:
    // A name the batch itself would make (no leading zeros, an id that fits
    // in 64 bits), kept as its numbers: a folder of a hundred thousand files
    // then takes a few MB, not a string per file.
    struct Numbered {
        quint64 id = 0;
        quint64 index = 0;
        std::array<char, 6> extension{}; // without its dot, NUL-padded
        QString name() const;
    };
    struct Entry {
        QString name;
        quint64 index = 0;
    };

    void add(const QString &name);
    const Numbered *findNumbered(const QString &idText) const;

    QString m_folder;                 // ends in a separator
    std::vector<Numbered> m_numbered; // by id, one entry per id
    QHash<QString, Entry> m_others;   // any other name a batch takes for a post's file
};

} // namespace kestrelpix
