#pragma once
// Large buffers that are filled once from start to end (a document read from disk, the
// parser's working arrays) fault in one page at a time, and a fault costs more than filling the
// page. Advising huge pages lets the kernel back such a buffer in 2 MB steps instead.
#include <cstddef>

namespace dovremark::Memory {

// Buffers smaller than this are left alone: they hold no whole huge page worth the advice.
constexpr std::size_t hugePageAdviceMinimum = std::size_t{4} << 20;

// Asks for huge pages over the whole 2 MB pages inside [begin, begin + bytes). Only advice: it
// changes no content, fails silently, and does nothing for a smaller buffer or on a system
// without transparent huge pages.
void adviseHugePages(void* begin, std::size_t bytes);

// Gives the pages of freed memory back to the system. The allocator keeps what a large
// temporary buffer (a whole document's bytes) leaves behind for later use, and a session
// that rarely needs that much again would keep it resident for its whole life. Costs a walk of
// the allocator's free lists (about a millisecond after opening 10,000 requests): call it after
// such a buffer was freed, not after every allocation. Does nothing where the allocator has no
// such call.
void returnFreedMemory();

} // namespace dovremark::Memory
