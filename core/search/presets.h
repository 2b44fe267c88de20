#pragma once

#include <QString>

#include "board/service.h"

namespace kestrelpix {

// What the Pages and Num fields are filled with when a board is chosen.
struct ServicePreset {
    QString pages;
    QString limit;
};

inline ServicePreset servicePreset(Service service)
{
    if (service == Danbooru)
        return {QStringLiteral("10"), QStringLiteral("20")};
    // Gelbooru takes no page limit from us; the field keeps its greeting.
    return {QStringLiteral("5"), QStringLiteral("\u30FE(\u2267\u25BD\u2266*)o")};
}

} // namespace kestrelpix
