// ConvertIntegerArgument and ConvertRealArgument. The real-number rule is
// scanned here and only the arithmetic is left to strtod: the scanned number is
// rewritten as plain digits and a decimal exponent, which strtod reads the
// same way in every locale.
#include "cli/argument_conversion.h"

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

// A double's exact decimal value between two neighbours has at most 767
// significant digits, so keeping 800 and replacing everything after them by
// one nonzero digit (when anything after them is nonzero) keeps the number on
// the same side of every rounding boundary: the rounded result is unchanged.
constexpr int kKeptDigits = 800;
// Decimal exponents are saturated here; beyond it every value is 0 or infinite.
constexpr long long kExponentLimit = 1000000000;

}  // namespace

int32_t ConvertIntegerArgument(const char* text) {
  text = SkipSpace(text);
  bool negative = false;
  if ((*text == '+' || *text == '-') && IsDigit(text[1])) {
    negative = *text == '-';
    ++text;
  }
  uint32_t magnitude = 0;
  for (; IsDigit(*text); ++text) magnitude = magnitude * 10u + static_cast<uint32_t>(*text - '0');
  uint32_t bits = negative ? 0u - magnitude : magnitude;
  // The two's complement reading of the 32 bits, without an out-of-range
  // conversion.
  if (bits <= INT32_MAX) return static_cast<int32_t>(bits);
  return -static_cast<int32_t>(~bits) - 1;
}

double ConvertRealArgument(const char* text) {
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
  if (!any_digit) return 0.0;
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
    }
  }
  if (kept == 0) return negative ? -0.0 : 0.0;
  digits[kept] = '\0';
  long long total = exponent + point_shift;
  if (total > kExponentLimit) total = kExponentLimit;
  if (total < -kExponentLimit) total = -kExponentLimit;
  // Sign, the digits, 'e' and the exponent: no decimal point for the locale to
  // read differently.
  char number[kKeptDigits + 32];
  std::snprintf(number, sizeof(number), "%s%se%lld", negative ? "-" : "", digits, total);
  return std::strtod(number, nullptr);
}
