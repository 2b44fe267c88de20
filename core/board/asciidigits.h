#pragma once

#include <QAnyStringView>

namespace kestrelpix {

// True for a non-empty run of the ASCII digits 0 to 9 and nothing else: no
// sign, space, decimal point or digit of another script. Post ids, user ids,
// page counts and page limits are all judged by this one test.
bool isAsciiDigits(QAnyStringView text);

} // namespace kestrelpix
