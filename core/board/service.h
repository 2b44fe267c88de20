#pragma once

namespace kestrelpix {

// The board of a batch; equal to the index in the window's service box.
enum Service : int {
    Gelbooru = 0,
    Danbooru = 1,
};

} // namespace kestrelpix
