/*
 * Checks text in whatever encoding the view holds, stopping at the first character that is not a
 * digit.
 */
#include "board/asciidigits.h"

#include <QChar>
#include <QString> // defines QAnyStringView::visit

namespace kestrelpix {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool isAsciiDigits(QAnyStringView text)
{
    if (text.isEmpty())
        return false;
    // The lambda is compiled for each encoding; the two isAsciiDigit() overloads cover UTF-8 bytes
    // and wider characters.
    return text.visit([](auto view) {
        for (const auto c : view) {
            if (!isAsciiDigit(c))
                return false;
        }
        return true;
    });
}

} // namespace kestrelpix
