#pragma once

#include <QString>

#include "board/board.h"

namespace kestrelpix {

// What stands in for a secret in text that is shown or logged.
inline constexpr char16_t redactedMark[] = u"***";

// Text from a board (an error message, an echoed request, a web page) with
// every secret of the board's account taken out before anyone sees it: its
// API key, a numeric user id, user:key as sent in an Authorization header
// (plain and base64), and the value of any api_key=, login=, user_id= or
// password= parameter whatever it is.
QString redactSecrets(QString text, const Board &board);

} // namespace kestrelpix
