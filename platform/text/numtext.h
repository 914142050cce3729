// Number texts as the programs wrote them: fixed-point with a precision
// (significant digits) and a number of decimals, computed in long double,
// with the locale's decimal separator.
#pragma once

#include <string>

namespace plat {

// The decimal separator in use: from the C locale's LC_NUMERIC unless set.
char DecimalSeparator();
void SetDecimalSeparator(char c);   // tests pin it; 0 returns to the locale's

// Rounded to `digits` decimals and at most `precision` significant digits,
// written with exactly `digits` decimals; when the integer part has more than
// `precision` digits, the general (scientific) form instead. Halves round away
// from zero; a value that rounds to zero has no sign. NaN and infinities give
// "NAN", "INF", "-INF".
std::string FormatFixed(long double v, int precision, int digits);
// General form: up to `precision` significant digits, no trailing zeros;
// scientific when the exponent is outside the precision.
std::string FormatGeneral(long double v, int precision);
// Integer text.
std::string IntToStr(long long v);
// Parses a whole number like the programs' text-to-integer conversion (blanks
// around allowed, optional sign, decimal or $hex). False when not a number.
bool StrToIntChecked(const std::string& s, long long* out);
// Parses a number with either '.' or ',' as decimal separator.
bool StrToFloatAny(const std::string& s, long double* out);

}  // namespace plat
