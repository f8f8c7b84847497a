// The integer and real-number rules, each scanned once for both the value and
// the report of what was read. The real-number rule is scanned here and only
// the arithmetic is left to strtod: the scanned number is rewritten as plain
// digits and a decimal exponent, which strtod reads the same way in every
// locale.
#include "cli/command/argument_conversion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

void NoteWhatFollows(ArgumentScan* scan) {
  scan->text_follows = *SkipSpace(scan->number_end) != '\0';
}

// A double's exact decimal value between two neighbours has at most 767
// significant digits, so keeping 800 and replacing everything after them by
// one nonzero digit (when anything after them is nonzero) keeps the number on
// the same side of every rounding boundary: the rounded result is unchanged.
constexpr int kKeptDigits = 800;
// Decimal exponents are saturated here; beyond it every value is 0 or infinite.
constexpr long long kExponentLimit = 1000000000;
// 2^32, the number of values a 32-bit integer takes.
constexpr uint64_t kIntegerRange = uint64_t{1} << 32;

}  // namespace

int32_t ConvertIntegerArgument(const char* text) {
  ArgumentScan scan;
  return ScanIntegerArgument(text, &scan);
}

int32_t ScanIntegerArgument(const char* text, ArgumentScan* scan) {
  const char* start = text;
  text = SkipSpace(text);
  bool negative = false;
  if ((*text == '+' || *text == '-') && IsDigit(text[1])) {
    negative = *text == '-';
    ++text;
  }
  scan->has_number = IsDigit(*text);
  uint32_t magnitude = 0;
  // The magnitude as typed, held at 2^32 once it gets there, to tell a
  // wrapped value.
  uint64_t typed_magnitude = 0;
  for (; IsDigit(*text); ++text) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(*text - '0');
    if (typed_magnitude < kIntegerRange) {
      typed_magnitude = typed_magnitude * 10u + static_cast<uint64_t>(*text - '0');
      if (typed_magnitude > kIntegerRange) typed_magnitude = kIntegerRange;
    }
  }
  scan->number_end = scan->has_number ? text : start;
  NoteWhatFollows(scan);
  scan->out_of_range = typed_magnitude > (negative ? kIntegerRange / 2 : kIntegerRange / 2 - 1);
  uint32_t bits = negative ? 0u - magnitude : magnitude;
  // The two's complement reading of the 32 bits, without an out-of-range
  // conversion.
  if (bits <= INT32_MAX) return static_cast<int32_t>(bits);
  return -static_cast<int32_t>(~bits) - 1;
}

double ConvertRealArgument(const char* text) {
  ArgumentScan scan;
  return ScanRealArgument(text, &scan);
}

double ScanRealArgument(const char* text, ArgumentScan* scan) {
  const char* start = text;
  text = SkipSpace(text);
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Significant digits go into `digits`; point_shift counts the places the
  // decimal point stands after them (negative: before them).
  char digits[kKeptDigits + 2];
  int kept = 0;
  bool dropped_nonzero = false;
  long long point_shift = 0;
  bool any_digit = false;
  bool seen_point = false;
  for (;; ++text) {
    if (IsDigit(*text)) {
      any_digit = true;
      if (kept == 0 && *text == '0') {
        if (seen_point) --point_shift;
        continue;
      }
      if (kept < kKeptDigits) {
        digits[kept++] = *text;
        if (seen_point) --point_shift;
      } else {
        if (*text != '0') dropped_nonzero = true;
        if (!seen_point) ++point_shift;
      }
    } else if (*text == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  scan->has_number = any_digit;
  scan->out_of_range = false;
  if (!any_digit) {
    scan->number_end = start;
    NoteWhatFollows(scan);
    return 0.0;
  }
  if (dropped_nonzero) {
    digits[kept++] = '1';
    --point_shift;
  }
  long long exponent = 0;
  if (*text == 'e' || *text == 'E' || *text == 'd' || *text == 'D') {
    const char* mark = text + 1;
    bool exponent_negative = false;
    if (*mark == '+' || *mark == '-') {
      exponent_negative = *mark == '-';
      ++mark;
    }
    if (IsDigit(*mark)) {
      for (; IsDigit(*mark); ++mark) {
        if (exponent < kExponentLimit) exponent = exponent * 10 + (*mark - '0');
      }
      if (exponent_negative) exponent = -exponent;
      text = mark;
    }
  }
  scan->number_end = text;
  NoteWhatFollows(scan);
  if (kept == 0) return negative ? -0.0 : 0.0;
  digits[kept] = '\0';
  long long total = exponent + point_shift;
  if (total > kExponentLimit) total = kExponentLimit;
  if (total < -kExponentLimit) total = -kExponentLimit;
  // Sign, the digits, 'e' and the exponent: no decimal point for the locale to
  // read differently.
  char number[kKeptDigits + 32];
  std::snprintf(number, sizeof(number), "%s%se%lld", negative ? "-" : "", digits, total);
  double value = std::strtod(number, nullptr);
  // Nonzero digits read as zero went below the least subnormal.
  scan->out_of_range = std::isinf(value) || value == 0.0;
  return value;
}
