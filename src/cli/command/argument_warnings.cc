// The warnings about arguments, one line each on the stream given. The texts
// are read by the same scanners that convert them, so a warning describes
// exactly the value the command goes on with.
#include "cli/command/argument_warnings.h"

#include <cinttypes>
#include <cstring>

#include "cli/command/argument_conversion.h"
#include "cli/command/page_label.h"

namespace {

// Prints `length` bytes of `text` between double quotes. Control characters
// are written as \xHH, so that a warning stays on one line whatever was typed.
void PrintQuoted(std::FILE* stream, const char* text, std::size_t length) {
  std::fputc('"', stream);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      std::fprintf(stream, "\\x%02x", c);
    } else {
      std::fputc(c, stream);
    }
  }
  std::fputc('"', stream);
}

// The length of the character at `text`: a whole UTF-8 sequence, so that the
// character the number ends at is shown as typed.
std::size_t CharacterLength(const char* text) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xc0) {
    std::size_t expected = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    while (length < expected && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) {
      ++length;
    }
  }
  return length;
}

// One argument's warnings; `value` is the converted value as printed.
void WarnAboutText(std::FILE* stream, const char* name, const char* text, const char* value,
                   const ArgumentScan& scan, const char* out_of_range_reason) {
  auto start = [&] {
    std::fprintf(stream, "dorvik: %s ", name);
    PrintQuoted(stream, text, std::strlen(text));
    std::fprintf(stream, " read as %s (", value);
  };
  if (!scan.has_number) {
    start();
    std::fputs("no number)\n", stream);
    return;
  }
  if (scan.out_of_range) {
    start();
    std::fprintf(stream, "%s)\n", out_of_range_reason);
  }
  if (scan.text_follows) {
    start();
    std::fputs("the number ends at ", stream);
    PrintQuoted(stream, scan.number_end, CharacterLength(scan.number_end));
    std::fputs(")\n", stream);
  }
}

void WarnAboutIntegerText(std::FILE* stream, const char* name, const char* text) {
  ArgumentScan scan;
  int32_t value = ScanIntegerArgument(text, &scan);
  char printed[16];
  std::snprintf(printed, sizeof(printed), "%" PRId32, value);
  WarnAboutText(stream, name, text, printed, scan, "wrapped around");
}

void WarnAboutRealText(std::FILE* stream, const char* name, const char* text) {
  ArgumentScan scan;
  double value = ScanRealArgument(text, &scan);
  char printed[32];
  std::snprintf(printed, sizeof(printed), "%g", value);
  WarnAboutText(stream, name, text, printed, scan, "out of range");
}

}  // namespace

void WarnAboutArgumentTexts(std::FILE* stream, const char* region_size, const char* sensitivity,
                            const char* lower_bound, const char* upper_bound) {
  WarnAboutIntegerText(stream, "region_size", region_size);
  WarnAboutRealText(stream, "sensitivity", sensitivity);
  WarnAboutIntegerText(stream, "lower_bound", lower_bound);
  WarnAboutIntegerText(stream, "upper_bound", upper_bound);
}

void WarnAboutParameters(std::FILE* stream, int32_t region_size, int32_t lower_bound,
                         int32_t upper_bound) {
  if (region_size < 1) {
    std::fprintf(stream,
                 "dorvik: region_size %" PRId32
                 " is below 1 (the windows are empty: only lower_bound makes a pixel black)\n",
                 region_size);
  }
  if (lower_bound > upper_bound) {
    std::fprintf(stream,
                 "dorvik: lower_bound %" PRId32 " is above upper_bound %" PRId32
                 " (the local rule never applies)\n",
                 lower_bound, upper_bound);
  }
}

void WarnAboutPictureSize(std::FILE* stream, const char* input_file, uint32_t page_index,
                          uint32_t page_count, int32_t region_size, uint32_t width,
                          uint32_t height) {
  if (region_size > 0 && static_cast<uint32_t>(region_size) > width &&
      static_cast<uint32_t>(region_size) > height) {
    PrintPageLabel(stream, input_file, page_index, page_count);
    std::fprintf(stream,
                 ": region_size %" PRId32 " is larger than the picture (%" PRIu32 " x %" PRIu32
                 ")\n",
                 region_size, width, height);
  }
}

void WarnAboutUnreadPages(std::FILE* stream, const char* input_file, uint32_t page_count) {
  if (page_count > 1) {
    std::fputs("dorvik: ", stream);
    PrintQuoted(stream, input_file, std::strlen(input_file));
    std::fprintf(stream,
                 " has %" PRIu32
                 " pages; only the first was binarized (--all-pages takes them all)\n",
                 page_count);
  }
}
