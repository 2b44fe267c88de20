#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace kestrelpix::postfilename {

// Ids become part of a file name: only plain digits may pass, and not so
// many that the name grows unreasonably.
inline constexpr std::size_t maxIdDigits = 20;

// " <index> <id><extension>": the name of a post's file inside the batch
// folder. The extension is empty or starts with a dot.
QString make(int index, const QString &idText, const QString &extension);

struct Parts {
    quint64 index = 0;
    QString idText;
    QString extension; // with its dot
};

// The parts of a finished post file's name: " <index> <id>.<extension>"
// with a short lower-case extension, and nothing else (no temporary, no
// name without an extension).
std::optional<Parts> read(QStringView name);

// The temporary a file is written to before it is renamed to finalPath:
// "<finalPath>.<tag as 8 hex digits>.part".
QString temporary(const QString &finalPath, quint32 tag);

// Whether a name inside a batch folder is one of our temporaries (of any
// run, this one's or one killed before).
bool isTemporary(QStringView name);

} // namespace kestrelpix::postfilename
