#pragma once

#include <QString>

#include <string>

namespace kestrelpix {

// Removes backslashes and double quotes and writes each apostrophe as "%27".
std::string encodeTags(const QString &tags);

// basePath, a separator when basePath is non-empty and ends in none, the tags
// cleaned of characters no folder name may hold, and the platform separator.
QString buildFolderPath(const QString &basePath, const QString &encodedTags);

// True for a non-empty run of ASCII digits.
bool isNumber(const std::string &text);

// The Pages test of a submission: digits, and a value from 1 to 2147483647.
bool isValidPageCount(const QString &text, int *pageCount = nullptr);

} // namespace kestrelpix
