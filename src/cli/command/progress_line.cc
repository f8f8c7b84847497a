// ShowProgress, EraseProgress: "page N of M" on standard error, in place.
#include "cli/command/progress_line.h"

#include <unistd.h>

#include <cstdio>

Progress ChooseProgress(uint32_t pages_to_write, uint32_t page_count) {
  // Writing one page shows nothing, even on a terminal; writing 3 of 10 still says "of 10".
  return {pages_to_write > 1 && isatty(STDERR_FILENO), page_count};
}

void ShowProgress(const Progress& progress, uint32_t page_index) {
  if (!progress.shown) return;
  // Index 0 prints as page 1; the trailing escape clears leftovers of longer text.
  std::fprintf(stderr, "\rpage %u of %u\033[K", page_index + 1, progress.page_count);
  std::fflush(stderr);
}

void EraseProgress(const Progress& progress) {
  if (!progress.shown) return;
  // Leaves the cursor at the start of the emptied line, without a newline.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}
