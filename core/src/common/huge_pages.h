// A hint for large blocks that are about to be filled from start to end.
#pragma once

#include <cstddef>

namespace ov {

// Asks the system to back the 2 MiB-aligned part of [data, data + bytes) with huge pages where
// it offers them on request (Linux transparent huge pages in "madvise" mode). Filling a block
// of several megabytes page by page otherwise costs one page fault per 4 KiB, which dominates
// the time of a read into a fresh process's memory; with the hint it is one per 2 MiB. Use it
// only for blocks that will be filled whole, since a huge page is resident as soon as any of
// it is touched. Does nothing where huge pages are not offered.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace ov
