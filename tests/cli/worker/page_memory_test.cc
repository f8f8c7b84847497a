// ReleaseWholePages and ReleaseWholeHugePages given memory from the top down
// in pieces, as the worker gives back what it has sent and the command what
// no band reads: every whole page inside the range ends up given back, and no
// byte outside it is ever touched. RecycleWholePages, as the command moves that memory to where
// scanlines arrive next, and FillPages.
#include "cli/worker/page_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(ReleaseWholePages, PiecesFromTheTopGiveBackTheWholePagesInsideAndNothingElse) {
  const size_t system_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A book's decoder gives back in huge pages of 2 MiB, whatever the mapping
  // is made of.
  const struct {
    const char* name;
    const uint8_t* (*release)(const uint8_t*, const uint8_t*);
    size_t page;
  } kinds[] = {{"pages", ReleaseWholePages, system_page},
               {"huge pages", ReleaseWholeHugePages, size_t{2} << 20}};
  for (const auto& kind : kinds) {
    const size_t page = kind.page;
    const size_t mapped = 8 * page;
    const struct {
      size_t begin, end, piece;  // offsets into the mapping, bytes given back at a time
    } cases[] = {
        {100, 3 * page + 10, 37},      // pieces far smaller than a page
        {100, 3 * page + 100, 37},     // the first pieces inside the last part of a page
        {100, 3 * page + 10, 5000},    // pieces of more than a (system) page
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
        kept_to = kind.release(base + bottom, kept_to);
        top = bottom;
      }
      // The mapping need not start on a huge page: whole ones by address.
      uintptr_t first_whole =
          (reinterpret_cast<uintptr_t>(base) + c.begin + page - 1) / page * page;
      uintptr_t last_whole = (reinterpret_cast<uintptr_t>(base) + c.end) / page * page;
      for (size_t i = 0; i < mapped; ++i) {
        uintptr_t at = reinterpret_cast<uintptr_t>(base) + i;
        bool released = at >= first_whole && at < last_whole;
        ASSERT_EQ(base[i], released ? 0 : 0xAB)
            << kind.name << ": byte " << i << " of the range " << c.begin << " to " << c.end
            << " in pieces of " << c.piece;
      }
      munmap(mapping, mapped);
    }
  }
}

}  // namespace

// Which pages of a mapping are in memory: 1 resident, 0 mapped but not, -1
// not mapped at all.
std::vector<int> PageStates(const uint8_t* base, size_t pages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<int> states;
  for (size_t k = 0; k < pages; ++k) {
    unsigned char resident = 0;
    void* at = const_cast<uint8_t*>(base + k * page);
    states.push_back(mincore(at, page, &resident) != 0 ? -1 : (resident & 1));
  }
  return states;
}

TEST(FillPages, PutsMemoryBehindEveryPageTheRangeTouchesAndNoOther) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  PageMemory memory = AllocatePageMemory(8 * page);
  ASSERT_TRUE(memory);
  FillPages(memory.get() + page + 100, memory.get() + 4 * page + 1);
  EXPECT_EQ(PageStates(memory.get(), 8), (std::vector<int>{0, 1, 1, 1, 1, 0, 0, 0}));
  for (size_t i = 0; i < 8 * page; ++i) ASSERT_EQ(memory.get()[i], 0) << "byte " << i;
}

TEST(RecycleWholePages, ScanlinesArrivingFromTheTopKeepTheirValuesInBoundedMemory) {
  // As the command receives a page: groups of scanlines arrive from the top
  // down, and those more than a window above the lowest one arrived are read
  // no more. Scanlines of a width that pages do not divide.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const struct {
    size_t width, height, group, reach;
  } cases[] = {
      {1000, 300, 7, 23},   // groups of under two pages, a window of several
      {3001, 200, 40, 3},   // groups of many pages, a window of one page
      {5000, 120, 1, 130},  // a window taller than the picture
  };
  auto value = [](size_t x, size_t y) { return static_cast<uint8_t>((x * 7 + y * 13) % 251); };
  for (const auto& c : cases) {
    PageMemory memory = AllocatePageMemory(c.width * c.height);
    ASSERT_TRUE(memory);
    uint8_t* base = memory.get();
    size_t pages = (c.width * c.height + page - 1) / page;
    const uint8_t* kept_to = base + c.width * c.height;
    const uint8_t* unwritten_end = kept_to;
    for (size_t lowest = c.height; lowest > 0;) {
      size_t arrived = lowest > c.group ? lowest - c.group : 0;
      for (size_t y = arrived; y < lowest; ++y) {
        for (size_t x = 0; x < c.width; ++x) base[y * c.width + x] = value(x, y);
      }
      lowest = arrived;
      size_t unread = std::min(c.height, lowest + c.reach);
      unwritten_end = std::min<const uint8_t*>(unwritten_end, base + lowest * c.width);
      kept_to = RecycleWholePages(base + unread * c.width, kept_to, base, &unwritten_end);
      ASSERT_GE(unwritten_end, base);
      for (size_t y = lowest; y < unread; ++y) {
        for (size_t x = 0; x < c.width; ++x) {
          ASSERT_EQ(base[y * c.width + x], value(x, y))
              << "width " << c.width << ": scanline " << y << " with " << lowest << " arrived";
        }
      }
      // In memory: the scanlines still read, a group's worth of pages moved
      // ahead of them, and the pages the two share with their neighbours.
      std::vector<int> states = PageStates(base, pages);
      // No page of the picture is ever unmapped: another thread's mapping
      // could take the hole, and be unmapped with the picture's.
      EXPECT_EQ(std::count(states.begin(), states.end(), -1), 0)
          << "width " << c.width << " with " << lowest << " arrived";
      size_t resident = 0;
      for (int state : states) resident += state == 1 ? 1 : 0;
      size_t bound = ((unread - lowest) + 2 * c.group) * c.width / page + 4;
      EXPECT_LE(resident, bound) << "width " << c.width << " with " << lowest << " arrived";
    }
  }
}
