// PrintPageLabel.
#include "cli/command/page_label.h"

#include <cinttypes>

// Writes the start of a line, without a newline; a page_count of 0 names no page, like 1.
void PrintPageLabel(std::FILE* stream, const char* input_file, uint32_t page_index,
                    uint32_t page_count) {
  std::fprintf(stream, "dorvik: \"%s\"", input_file);
  if (page_count > 1) std::fprintf(stream, " page %" PRIu32, page_index + 1);
}
