// ReleaseWholePages given memory from the top down in pieces, as the worker
// gives back what it has sent and the command what no band reads: every
// whole page inside the range ends up given back, and no byte outside it is
// ever touched.
#include "cli/worker/page_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

TEST(ReleaseWholePages, PiecesFromTheTopGiveBackTheWholePagesInsideAndNothingElse) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapped = 8 * page;
  const struct {
    size_t begin, end, piece;  // offsets into the mapping, bytes given back at a time
  } cases[] = {
      {100, 3 * page + 10, 37},      // pieces far smaller than a page
      {100, 3 * page + 100, 37},     // the first pieces inside the last part of a page
      {100, 3 * page + 10, 5000},    // pieces of more than a page
      {0, 4 * page, page},           // a range on page boundaries
      {page + 1, 2 * page - 1, 50},  // no whole page inside at all
      {10, 7 * page + 5, 3 * page},  // a few large pieces
  };
  for (const auto& c : cases) {
    void* mapping =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mapping);
    std::memset(base, 0xAB, mapped);
    const uint8_t* kept_to = base + c.end;
    for (size_t top = c.end; top > c.begin;) {
      size_t bottom = top - c.begin > c.piece ? top - c.piece : c.begin;
      kept_to = ReleaseWholePages(base + bottom, kept_to);
      top = bottom;
    }
    size_t first_whole = (c.begin + page - 1) / page * page;
    size_t last_whole = c.end / page * page;
    for (size_t i = 0; i < mapped; ++i) {
      bool released = i >= first_whole && i < last_whole;
      ASSERT_EQ(base[i], released ? 0 : 0xAB) << "byte " << i << " of the range " << c.begin
                                              << " to " << c.end << " in pieces of " << c.piece;
    }
    munmap(mapping, mapped);
  }
}

}  // namespace
