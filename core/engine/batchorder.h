#pragma once

#include <QString>

#include "board/boardsettings.h"
#include "board/service.h"

namespace kestrelpix {

// Everything a batch needs, fixed when it starts.
struct BatchOrder {
    Service service = Gelbooru;
    BoardSettings board;
    QString encodedTags; // output of encodeTags
    int pageCount = 1;
    QString limit;       // Danbooru page limit text; ignored for Gelbooru
    QString folder;      // output of buildFolderPath; ends in a separator
};

} // namespace kestrelpix
