// PrintLine and PrintUsage.
#include "cli/command/console.h"

#include <cstdio>

void PrintLine(const char* first, const char* second, const char* third) {
  std::printf("%s%s%s\n", first, second, third);
  std::fflush(stdout);
}

void PrintUsage() {
  // PrintLine adds the line feed and does the flush, so this text must not end in a line feed.
  PrintLine(
      "Usage : dorvik <input_file> <region_size (int)> <sensitivity (double)> <lower_bound (int)> "
      "<upper_bound (int)>");
}
