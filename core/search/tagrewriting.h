#pragma once

#include <QString>

#include <string>

namespace kestrelpix {

// Removes backslashes and double quotes and writes each apostrophe as "%27".
std::string encodeTags(const QString &tags);

// The longest batch folder name, in UTF-8 bytes: well under the 255 that
// common file systems allow for one name, leaving room for the base path.
inline constexpr qsizetype maxFolderNameBytes = 200;

// basePath, a separator when basePath is non-empty and ends in none, the
// folder name made from the tags, and the platform separator.
//
// The folder name is always one ordinary name directly inside basePath, by
// the same rule on every platform: a colon becomes a space; the characters
// / \ " * ? < > | and control characters are dropped; a Windows device
// name (CON, NUL, COM1, LPT1, ... with or without an extension, in any case)
// gets "_" after it ("con" -> "con_", "nul.txt" -> "nul_.txt"); the name is
// cut to maxFolderNameBytes; trailing dots and spaces are dropped (Windows
// would drop them itself); a name left empty ("", ".", "..", "???") is "_".
QString buildFolderPath(const QString &basePath, const QString &encodedTags);

} // namespace kestrelpix
