// The lenient integer and real-number rules, as tables of text and value.
#include "cli/command/argument_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(ConvertIntegerArgument, FollowsTheLenientRule) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"15", 15},
      {"-5", -5},
      {"+7", 7},
      {" \t\n\v\f\r42", 42},
      {"12px", 12},
      {"1.9", 1},
      {"0x1F", 0},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+", 0},
      {"- 3", 0},
      {"+-3", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MIN},  // wraps modulo 2^32
      {"4294967296", 0},
      {"4294967301", 5},
      {"-4294967297", -1},
      {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32, as signed
      {"007", 7},
      {"3 4", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertIntegerArgument(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ConvertRealArgument, FollowsTheLenientRule) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.5", 0.5},
      {"-0.2", -0.2},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"  \t-1.25e2", -125.0},
      {"1E3", 1000.0},
      {"1d3", 1000.0},  // d and D serve as exponent letters
      {"2.5D-1", 0.25},
      {"2e", 2.0},  // no digit after the letter: not an exponent
      {"2e+", 2.0},
      {"2ex", 2.0},
      {"1,5", 1.0},  // the decimal point is always the full stop
      {"0,5", 0.0},
      {"1.2.3", 1.2},
      {"", 0.0},
      {".", 0.0},
      {"-", 0.0},
      {"abc", 0.0},
      {"inf", 0.0},  // words and hexadecimal are not numbers
      {"-infinity", 0.0},
      {"nan", 0.0},
      {"0x10", 0.0},
      {"1e400", infinity},
      {"-1e400", -infinity},
      {"1e-400", 0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the least subnormal
      {"0.1", 0.1},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000001", 1e-30},
      {"1e99999999999999999999", infinity},  // the exponent saturates
      {"0e99999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertRealArgument(c.text), c.value) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::signbit(ConvertRealArgument("-0")));
}

// The exact decimal expansion of multiple * 2^-1075 = multiple * 5^1075 / 10^1075:
// a point exactly halfway between two neighbouring subnormals when multiple is odd.
std::string HalfwayBetweenSubnormals(int multiple) {
  std::string digits = std::to_string(multiple);  // most significant first
  for (int i = 0; i < 1075; ++i) {
    int carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      int product = (*it - '0') * 5 + carry;
      *it = static_cast<char>('0' + product % 10);
      carry = product / 10;
    }
    while (carry > 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
      carry /= 10;
    }
  }
  return "0." + std::string(1075 - digits.size(), '0') + digits;
}

TEST(ConvertRealArgument, RoundsLongNumbersCorrectly) {
  const double least = std::numeric_limits<double>::denorm_min();
  // Exactly halfway: ties go to the even neighbour.
  std::string half_least = HalfwayBetweenSubnormals(1);
  std::string three_halves = HalfwayBetweenSubnormals(3);
  EXPECT_EQ(ConvertRealArgument(half_least.c_str()), 0.0);
  EXPECT_EQ(ConvertRealArgument(three_halves.c_str()), 2 * least);
  // A nonzero digit far behind the 800th significant one still tips the tie.
  EXPECT_EQ(ConvertRealArgument((half_least + std::string(300, '0') + "1").c_str()), least);
  EXPECT_EQ(ConvertRealArgument((three_halves + std::string(300, '0') + "1").c_str()), 2 * least);
  // Digits written before the point count too.
  std::string shifted = half_least.substr(2) + "e-1075";
  EXPECT_EQ(ConvertRealArgument(shifted.c_str()), 0.0);
  EXPECT_EQ(ConvertRealArgument((half_least.substr(2) + "1e-1076").c_str()), least);
  std::string many_zeros = "1." + std::string(2000, '0') + "1";
  EXPECT_EQ(ConvertRealArgument(many_zeros.c_str()), 1.0);
  std::string long_integer = "1" + std::string(1000, '0') + "e-1000";
  EXPECT_EQ(ConvertRealArgument(long_integer.c_str()), 1.0);
}

TEST(ConvertRealArgument, IgnoresTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(ConvertRealArgument("1.5"), 1.5);
  EXPECT_EQ(ConvertRealArgument("1,5"), 1.0);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
