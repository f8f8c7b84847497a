// The gate on each page and the lines that go with it.
#include "cli/command/page_gate.h"

#include <cstdio>

#include "cli/command/page_label.h"
#include "cli/worker/grey_picture.h"

bool PassesGate(const CommandLine& command_line, const PageHeader& header) {
  if (command_line.grey) return header.pixels_follow == 1;
  return PlainFormTakes(header.image_type, header.bits_per_pixel);
}

// The plain form always thresholded a palette's indices; the user may not
// know it.
void WarnAboutPalette(const CommandLine& command_line, const PageHeader& header,
                      uint32_t page_index) {
  if (command_line.grey || header.grey_ramp == 1 ||
      !PlainFormTakes(header.image_type, header.bits_per_pixel)) {
    return;
  }
  PrintPageLabel(stderr, command_line.input_file, page_index, header.page_count);
  std::fputs(
      " has a palette that is not the grey ramp: its indices are thresholded, not its colours "
      "(--grey uses the colours)\n",
      stderr);
}
