// Fuzzing of the argument conversions: any text through both rules, checked
// against independent references where one exists.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command/argument_conversion.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The integer rule by a different road: 64-bit arithmetic modulo 2^32.
int32_t ReferenceInteger(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if ((*text == '+' || *text == '-') && text[1] >= '0' && text[1] <= '9') negative = *text++ == '-';
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = (value * 10 + (*text - '0')) & 0xFFFFFFFFu;
  if (negative) value = (0x100000000u - value) & 0xFFFFFFFFu;
  return static_cast<int32_t>(static_cast<int64_t>(value) -
                              (value >= 0x80000000u ? 0x100000000 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as an argument would be
  Check(ConvertIntegerArgument(text.c_str()) == ReferenceInteger(text.c_str()));

  // strtod reads the same plain decimal grammar once the text is cut at the
  // first character that cannot belong to a decimal number (so that no
  // hexadecimal, inf or nan remains) and d and D are written as e.
  std::string plain;
  for (char c : text) {
    if (!(IsSpace(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' ||
          c == 'E' || c == 'd' || c == 'D')) {
      break;
    }
    plain += (c == 'd' || c == 'D') ? 'e' : c;
  }
  double value = ConvertRealArgument(text.c_str());
  double reference = std::strtod(plain.c_str(), nullptr);
  Check(std::memcmp(&value, &reference, sizeof value) == 0);
  return 0;
}
