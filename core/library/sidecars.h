#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "library/librarypost.h"

namespace kestrelpix {

// Which files describing a post are written beside its file: "<file>.txt"
// with one tag per line, and "<file>.json" with the post as the board
// listed it.
struct Sidecars {
    bool text = false;
    bool json = false;

    bool any() const { return text || json; }
    bool operator==(const Sidecars &other) const = default;

    // "txt", "json", "txt,json" (either order); "" or "none" for neither.
    static std::optional<Sidecars> parse(const QString &text);
    QString toString() const; // as parse reads it; empty for neither
};

// One tag per line, sorted by category and name, a category as its namespace ("character:alice"; general
// tags and those of no known category bare), then "rating:" and "source:"
// lines where the board gave them.
QByteArray tagSidecar(const LibraryPost &post);

// Writes the chosen sidecars beside filePath that are not there yet (all of
// them when replace), each through a temporary file and a rename. A
// sidecar needs what it holds: no JSON one without the listing. Returns
// why one could not be written.
std::optional<QString> writeSidecars(const QString &filePath, const LibraryPost &post, Sidecars sidecars,
                                     bool replace);

} // namespace kestrelpix
