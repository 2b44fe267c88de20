#pragma once

#include <QString>
#include <QVariant>

namespace kestrelpix {

// A value of an INI file as the text written there: the INI reader splits
// unquoted values at commas into a list, which is joined back here.
QString iniText(const QVariant &value);

} // namespace kestrelpix
