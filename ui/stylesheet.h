#pragma once

#include <QString>

namespace kestrelpix {

// The style sheet stored at path, each byte taken as its Latin-1 character,
// up to the first NUL byte. A file that cannot be read gives an empty sheet,
// which leaves the toolkit's own look in place.
QString readStyleSheet(const QString &path);

// Where the program's own dark theme is embedded.
QString embeddedStyleSheetPath();

} // namespace kestrelpix
