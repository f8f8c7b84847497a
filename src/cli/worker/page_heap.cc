// KeepPagesInHeap, OfferHugePages, GiveBackFreedMemory: glibc's malloc told
// to keep large blocks in the heap, and the kernel to back them in huge pages.
#include "cli/worker/page_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>

void KeepPagesInHeap() {
  // Neither can fail with these values. Where the heap cannot grow, malloc
  // still maps what it needs.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void OfferHugePages(const uint8_t* begin, const uint8_t* end) {
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  uintptr_t last = reinterpret_cast<uintptr_t>(end) / page * page;
  // A refusal (huge pages switched off) leaves the pages as they were.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void GiveBackFreedMemory(size_t keep_bytes) { malloc_trim(keep_bytes); }
