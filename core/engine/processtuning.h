#pragma once

namespace kestrelpix {

// Settings for the whole process that downloading at the network's speed
// needs. Call first thing in main(), before the application object exists.
//
// Every file passes through half-megabyte blocks and every transfer through
// libcurl's receive buffer. By default the C library maps each such buffer
// fresh from the kernel and hands it back when freed, so every file pays a
// page fault (and the zeroing of a page) for every 4 KiB it brings. Keeping
// freed buffers for reuse takes that cost away; the memory kept is bounded
// by the buffers in use at the busiest moment.
void prepareProcessForDownloads();

} // namespace kestrelpix
