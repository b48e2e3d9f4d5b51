#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

// Small text jobs. Whitespace is exactly space, tab, line feed, vertical tab and
// carriage return (a form feed is not); case conversion touches only ASCII letters.

std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);

// When the separator occurs: left and right become the trimmed texts before and after
// its first occurrence, and the result is true. Otherwise false, and both are left as
// they were.
bool SplitAt(const std::string& text, char separator, std::string& left, std::string& right);

// The pieces between the matches of an ECMAScript pattern; a text that ends with a
// match gives no empty last piece, a text without a match gives itself.
std::vector<std::string> SplitRegex(const std::string& text, const std::string& pattern);

// The lines of a text, each ended by CR LF, a lone CR or a lone LF.
std::vector<std::string> SplitLines(const std::string& text);

// Upper-case hexadecimal digits, zero-filled on the left to the width; never truncated.
std::string ToHexString(std::uint64_t value, int width);

// "1st", "2nd", "3rd", "4th", "11th", "21st"...
std::string ToOrdinal(std::uint32_t n);

std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
bool ContainsIgnoreCase(const std::string& text, const std::string& part);

// Decimal digits in groups of three separated by ',': -1,000,000.
std::string GroupThousands(std::int64_t value);

// Mantissa in fixed notation with the precision's digits after the point, "e", and the
// decimal exponent: the mantissa is scaled down by the step (3 with engineering, else 1)
// while it is above the limit, then up while it is below 1 ("1.23e4", "47.0e-3").
// A magnitude below 1e-99 gives 0 in fixed notation ("0.00"); NaN gives "nan" and the
// infinities "inf" and "-inf". A limit that can never be met (below 1) leaves the
// mantissa at the smallest scale of at least 1.
std::string FormatExponential(int precision, bool engineering, double value, double limit);

// FormatExponential with precision 2, engineering off and limit 9.99.
std::string FormatScientific(double value);

} // namespace VeltraneInstrument
