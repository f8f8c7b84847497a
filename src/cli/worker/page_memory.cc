// AllocatePageMemory: an anonymous mapping of its own, so that marking it
// for no fork touches nothing else, and giving it back returns it to the
// system at once.
#include "cli/worker/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

void ReleasePageMemory::operator()(uint8_t* memory) const { munmap(memory, bytes); }

// Huge pages spare a large picture tens of thousands of page faults, but
// fill 2 MiB at a time where its scanlines arrive and are given back: a few
// megabytes beyond what is in use, which only the largest pages hide.
bool InHugePages(size_t bytes) { return bytes >= (size_t{64} << 20); }

PageMemory AllocatePageMemory(size_t bytes, bool huge_pages) {
  if (bytes == 0) return PageMemory(nullptr, ReleasePageMemory{0});
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return PageMemory(nullptr, ReleasePageMemory{0});
  // Neither request can fail in a way that matters.
  if (huge_pages || InHugePages(bytes)) madvise(memory, bytes, MADV_HUGEPAGE);
  madvise(memory, bytes, MADV_DONTFORK);
  return PageMemory(static_cast<uint8_t*>(memory), ReleasePageMemory{bytes});
}

namespace {

uintptr_t PageBytes() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

// The size of the huge pages that AllocatePageMemory and a decoder's heap
// ask for.
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// The whole pages of page bytes inside [begin, end): false when there are
// none.
bool WholePages(const uint8_t* begin, const uint8_t* end, uintptr_t page, uintptr_t* first,
                uintptr_t* last) {
  *first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  *last = reinterpret_cast<uintptr_t>(end) / page * page;
  // When no whole page lies inside, begin rounded up may pass end, and a
  // next range that ended there would take in memory beyond this one.
  return *last > *first;
}

// Gives back the whole pages of page bytes inside [begin, end).
const uint8_t* ReleaseWholePagesOf(const uint8_t* begin, const uint8_t* end, uintptr_t page) {
  uintptr_t first, last;
  if (!WholePages(begin, end, page, &first, &last)) return end;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return begin + (first - reinterpret_cast<uintptr_t>(begin));
}

}  // namespace

const uint8_t* ReleaseWholePages(const uint8_t* begin, const uint8_t* end) {
  return ReleaseWholePagesOf(begin, end, PageBytes());
}

const uint8_t* ReleaseWholeHugePages(const uint8_t* begin, const uint8_t* end) {
  return ReleaseWholePagesOf(begin, end, kHugePageBytes);
}

void FillPages(uint8_t* begin, uint8_t* end) {
  uintptr_t page = PageBytes();
  uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
  uintptr_t last = (reinterpret_cast<uintptr_t>(end) + page - 1) / page * page;
  // The mapping holds whole pages, so the rounded range stays inside it.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

const uint8_t* RecycleWholePages(const uint8_t* begin, const uint8_t* end, const uint8_t* floor,
                                 const uint8_t** unwritten_end) {
  uintptr_t first, last, room_first, room_last;
  if (!WholePages(begin, end, PageBytes(), &first, &last)) return end;
  if (WholePages(floor, *unwritten_end, PageBytes(), &room_first, &room_last)) {
    uintptr_t moved = std::min(last - first, room_last - room_first);
    // The pages given keep their contents, which the arriving memory
    // overwrites before anything reads it. A failed move leaves both ranges
    // as they were, and the pages are given back below instead.
    void* to = reinterpret_cast<void*>(room_last - moved);
    // The moved pages' place stays mapped, empty: a hole there could take
    // another thread's mapping, which would then be unmapped with this one.
    if (mremap(reinterpret_cast<void*>(last - moved), moved, moved,
               MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) == to) {
      last -= moved;
      *unwritten_end = static_cast<const uint8_t*>(to);
    }
  }
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return begin + (first - reinterpret_cast<uintptr_t>(begin));
}
