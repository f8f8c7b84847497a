// The gate on each page and the lines that go with it.
#include "cli/page_gate.h"

#include <cstdio>

#include "cli/grey_picture.h"

bool PassesGate(const CommandLine& command_line, const PageHeader& header) {
  if (command_line.grey) return header.pixels_follow == 1;
  return PlainFormTakes(header.image_type, header.bits_per_pixel);
}

// The plain form always thresholded a palette's indices; the user may not
// know it.
void WarnAboutPalette(const CommandLine& command_line, const PageHeader& header) {
  if (command_line.grey || header.grey_ramp == 1 ||
      !PlainFormTakes(header.image_type, header.bits_per_pixel)) {
    return;
  }
  std::fprintf(stderr,
               "dorvik: \"%s\" has a palette that is not the grey ramp: its indices are "
               "thresholded, not its colours (--grey uses the colours)\n",
               command_line.input_file);
}
