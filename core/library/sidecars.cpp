/*
 * Describes a saved file in small files beside it, one for its tags and one for the board's
 * listing. A Sidecars value, which parse reads from text, picks which of them writeSidecars makes.
 * Both go through writeFile, which decides what happens to an existing file and replaces it only
 * once the new contents are complete.
 */
#include "library/sidecars.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <tuple>

namespace kestrelpix {

namespace {

// No value means nothing went wrong, which includes a file left alone because it exists and
// replace is off.
std::optional<QString> writeFile(const QString &path, const QByteArray &contents, bool replace)
{
    if (!replace && QFile::exists(path))
        return std::nullopt;
    QSaveFile file(path);
    // Until commit succeeds the old file stays as it was; returning earlier drops the temporary
    // one.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

// A line break inside a value would make a line of its own.
QString oneLine(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

} // namespace

std::optional<Sidecars> Sidecars::parse(const QString &text)
{
    Sidecars sidecars;
    if (text.isEmpty() || text == u"none")
        return sidecars;
    // Spaces around a kind are ignored, but one unknown or empty part refuses the whole text:
    // "txt, json" is read, "txt," is not.
    for (const QString &part : text.split(u',')) {
        const QString kind = part.trimmed();
        if (kind == u"txt")
            sidecars.text = true;
        else if (kind == u"json")
            sidecars.json = true;
        else
            return std::nullopt;
    }
    return sidecars;
}

QString Sidecars::toString() const
{
    QStringList kinds;
    if (text)
        kinds << QStringLiteral("txt");
    if (json)
        kinds << QStringLiteral("json");
    return kinds.join(u',');
}

QByteArray tagSidecar(const LibraryPost &post)
{
    // In one order whatever order the board or the library gave them.
    std::vector<LibraryTag> tags = post.tags;
    // An empty category sorts first: zed without one and alice in character give "zed", then
    // "character:alice".
    std::sort(tags.begin(), tags.end(), [](const LibraryTag &a, const LibraryTag &b) {
        return std::tie(a.category, a.name) < std::tie(b.category, b.name);
    });
    QString text;
    for (const LibraryTag &tag : tags) {
        if (!tag.category.isEmpty() && tag.category != u"general")
            text += tag.category + u':';
        text += oneLine(tag.name) + u'\n';
    }
    if (!post.rating.isEmpty())
        text += QStringLiteral("rating:") + oneLine(post.rating) + u'\n';
    if (!post.source.isEmpty())
        text += QStringLiteral("source:") + oneLine(post.source) + u'\n';
    return text.toUtf8();
}

std::optional<QString> writeSidecars(const QString &filePath, const LibraryPost &post, Sidecars sidecars,
                                     bool replace)
{
    if (sidecars.text) {
        // A failure here ends the call, so the JSON file is not tried.
        if (auto problem = writeFile(filePath + QStringLiteral(".txt"), tagSidecar(post), replace))
            return problem;
    }
    if (sidecars.json && !post.listing.isEmpty()) {
        if (auto problem = writeFile(filePath + QStringLiteral(".json"), post.listing, replace))
            return problem;
    }
    return std::nullopt;
}

} // namespace kestrelpix
