#include "engine/processtuning.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrelpix {

void prepareProcessForDownloads()
{
#if defined(__GLIBC__)
    // Blocks and receive buffers (up to 512 KiB) come from the heap instead
    // of fresh mappings, and freed ones stay for the next file.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

} // namespace kestrelpix
