// The memory a decoder of a run of pages decodes each page into. FreeImage
// takes a page's bitmap from malloc, which maps a large one on its own and
// unmaps it when it is freed: every page of a book was mapped, faulted in
// 4 KiB at a time (about 8,600 faults for a 600-dpi A4 page) and unmapped
// again, which cost a decoder as long as reading the page. Kept in the heap
// instead, a page takes the place of the one before it, which is marked for
// huge pages once sent, and faults in 2 MiB at a time; what the heap holds
// free is given back between pages.
#ifndef DORVIK_CLI_WORKER_PAGE_HEAP_H_
#define DORVIK_CLI_WORKER_PAGE_HEAP_H_

#include <cstddef>
#include <cstdint>

// Before the run's first page: every allocation from the heap, whose free
// memory only GiveBackFreedMemory returns to the system.
void KeepPagesInHeap();

// Once the page whose values are at [begin, end) is sent: that memory, where
// the next page of the same size goes, is to be filled in huge pages.
void OfferHugePages(const uint8_t* begin, const uint8_t* end);

// Once the page's bitmaps are freed: every whole free page of the heap goes
// back to the system, but for keep_bytes at its top, where the next page's
// bitmap will be (none of it resident but what the sending did not give back).
void GiveBackFreedMemory(size_t keep_bytes);

#endif  // DORVIK_CLI_WORKER_PAGE_HEAP_H_
