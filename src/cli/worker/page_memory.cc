// AllocatePageMemory: an anonymous mapping of its own, so that marking it
// for no fork touches nothing else, and giving it back returns it to the
// system at once.
#include "cli/worker/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

void ReleasePageMemory::operator()(uint8_t* memory) const { munmap(memory, bytes); }

PageMemory AllocatePageMemory(size_t bytes) {
  if (bytes == 0) return PageMemory(nullptr, ReleasePageMemory{0});
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return PageMemory(nullptr, ReleasePageMemory{0});
  // Huge pages spare a large picture tens of thousands of page faults, but
  // fill 2 MiB at a time where its scanlines arrive and are given back: a few
  // megabytes beyond what is in use, which only the largest pages hide.
  // Neither request can fail in a way that matters.
  constexpr size_t kHugePagesFrom = size_t{64} << 20;
  if (bytes >= kHugePagesFrom) madvise(memory, bytes, MADV_HUGEPAGE);
  madvise(memory, bytes, MADV_DONTFORK);
  return PageMemory(static_cast<uint8_t*>(memory), ReleasePageMemory{bytes});
}

const uint8_t* ReleaseWholePages(const uint8_t* begin, const uint8_t* end) {
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  uintptr_t last = reinterpret_cast<uintptr_t>(end) / page * page;
  // When no whole page lies inside, begin rounded up may pass end, and a
  // next range that ended there would take in memory beyond this one.
  if (last <= first) return end;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return begin + (first - reinterpret_cast<uintptr_t>(begin));
}
