// Memory for a page's pixels, grey or binarized: a mapping of its own, in
// huge pages when it is large and the system allows them, and left out of
// the workers that the command forks while it holds it. Shared with a child, a page would stay
// in memory until the child ended, and every write the command's threads
// made to it would first copy it, page by page, under the kernel's locks.
#ifndef DORVIK_CLI_WORKER_PAGE_MEMORY_H_
#define DORVIK_CLI_WORKER_PAGE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// Gives the mapping back; bytes is the size it was asked with.
struct ReleasePageMemory {
  size_t bytes = 0;
  void operator()(uint8_t* memory) const;
};
using PageMemory = std::unique_ptr<uint8_t, ReleasePageMemory>;

// bytes of zeroed memory, or null when the system has none to give (or for 0
// bytes); in huge pages where InHugePages(bytes) or huge_pages asks for them.
PageMemory AllocatePageMemory(size_t bytes, bool huge_pages = false);

// Whether AllocatePageMemory asks for huge pages for this many bytes
// unasked.
bool InHugePages(size_t bytes);

// Gives the whole memory pages inside [begin, end) back to the system at
// once; the bytes there read as zero afterwards. Any memory, mapped here or
// not: what has been sent or decided need not stay resident. Returns where
// the next range down is to end, so that memory given back from the top down
// in pieces is given back whole and nothing outside it is touched: begin
// rounded up to a page, or end itself when no whole page was inside.
const uint8_t* ReleaseWholePages(const uint8_t* begin, const uint8_t* end);

// As ReleaseWholePages, in whole huge pages (2 MiB, aligned) only, so that
// memory that may be in huge pages is given back without splitting any: a
// part of one is given back with the range below it that completes it.
const uint8_t* ReleaseWholeHugePages(const uint8_t* begin, const uint8_t* end);

// Has the system put memory behind the pages that [begin, end) touches, in
// one call rather than a fault for each page as it is first written. Memory
// from AllocatePageMemory only; where the system cannot, the faults stay.
void FillPages(uint8_t* begin, uint8_t* end);

// As ReleaseWholePages, for memory from AllocatePageMemory that fills from
// the top down, not in huge pages (moving part of one would split it): the whole pages inside
// [begin, end), which nothing reads any more, are moved to the whole pages below *unwritten_end and
// at or above floor, which nothing has written, where the memory that arrives next finds them in
// place, without a fault or clearing for each page; those that find no room there are given back. A
// moved page's place stays mapped, empty (so that no other mapping can be put there and
// unmapped with this one), and *unwritten_end moves down below the pages moved in.
const uint8_t* RecycleWholePages(const uint8_t* begin, const uint8_t* end, const uint8_t* floor,
                                 const uint8_t** unwritten_end);

#endif  // DORVIK_CLI_WORKER_PAGE_MEMORY_H_
