// The lenient conversions of the numeric command-line arguments. They never
// fail and never reject: text that is not a number gives 0, and whatever
// follows a number is ignored.
#ifndef DORVIK_CLI_COMMAND_ARGUMENT_CONVERSION_H_
#define DORVIK_CLI_COMMAND_ARGUMENT_CONVERSION_H_

#include <cstdint>

// What a conversion read: where its number ends and whether its value is the
// number as typed.
struct ArgumentScan {
  // The first character after the number; the start of the text when there is
  // no number.
  const char* number_end;
  bool has_number;
  // Something other than white space comes after the number.
  bool text_follows;
  // An integer beyond the 32-bit range, which wrapped around; a real number
  // too large for a double (read as an infinity) or so small that it was read
  // as zero.
  bool out_of_range;
};

// atoi's rule, with defined overflow: leading white space, one optional sign
// followed at once by a digit, then decimal digits up to the first non-digit.
// Digits beyond the 32-bit range wrap modulo 2^32. "12px" gives 12, "1.9" 1,
// "0x1F" 0, "" or "-" 0.
int32_t ConvertIntegerArgument(const char* text);
// The same conversion, also reporting in `scan` what it read.
int32_t ScanIntegerArgument(const char* text, ArgumentScan* scan);

// atof's rule for plain decimal numbers, independent of the locale: leading
// white space, an optional sign, digits with at most one full stop (at least
// one digit before or after it), then an optional exponent of e, E, d or D, an
// optional sign and at least one digit. Rounded correctly to the nearest
// double; too large gives an infinity, too small zero or a subnormal. inf, nan
// and hexadecimal forms are not numbers: "inf" gives 0 and "0x10" gives 0.
double ConvertRealArgument(const char* text);
// The same conversion, also reporting in `scan` what it read.
double ScanRealArgument(const char* text, ArgumentScan* scan);

#endif  // DORVIK_CLI_COMMAND_ARGUMENT_CONVERSION_H_
