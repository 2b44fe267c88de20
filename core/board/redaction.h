#pragma once

#include <QString>

#include "board/boardsettings.h"

namespace kestrelpix {

// What stands in for a secret in text that is shown or logged.
inline constexpr char16_t redactedMark[] = u"***";

// Text from a board (an error message, an echoed request, a web page) with
// every configured secret taken out before anyone sees it: both boards' API
// keys, the Gelbooru user id, Danbooru's login:key as sent in the
// Authorization header (plain and base64), and the value of any api_key=,
// login=, user_id= or password= parameter whatever it is.
QString redactSecrets(QString text, const BoardSettings &board);

} // namespace kestrelpix
