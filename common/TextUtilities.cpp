/*
 * Trims, splits, compares and formats text without keeping any state between calls. The public
 * functions build on a few private helpers: trimming shares one whitespace set, case-insensitive
 * tests compare lowered copies, and number formatting ends in Fixed.
 */
#include "TextUtilities.h"

#include <cmath>
#include <iomanip>
#include <regex>
#include <sstream>

namespace VeltraneInstrument
{

namespace
{

const char* const kWhitespace = " \t\n\v\r";

char LowerCase(char c)
{
    // Plain range tests keep the result independent of the locale and leave bytes outside A to Z,
    // such as parts of UTF-8 sequences, unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperCase(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Fixed(int precision, double value)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

} // namespace

std::string TrimLeft(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kWhitespace);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text)
{
    const std::size_t last = text.find_last_not_of(kWhitespace);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Trim(const std::string& text)
{
    return TrimLeft(TrimRight(text));
}

// Only the first separator counts: "a = b=c" split at '=' gives "a" and "b=c". The text must not
// be the same object as left, since it is read again after left is assigned.
bool SplitAt(const std::string& text, char separator, std::string& left, std::string& right)
{
    const std::size_t position = text.find(separator);
    if (position == std::string::npos)
        return false;
    left = Trim(text.substr(0, position));
    right = Trim(text.substr(position + 1));
    return true;
}

std::vector<std::string> SplitRegex(const std::string& text, const std::string& pattern)
{
    const std::regex expression(pattern, std::regex::ECMAScript);
    // Index -1 selects the stretches between matches instead of the matches. The expression is a
    // named local because the iterators refer to it while the vector is filled.
    return {std::sregex_token_iterator(text.begin(), text.end(), expression, -1), std::sregex_token_iterator()};
}

std::vector<std::string> SplitLines(const std::string& text)
{
    // CR LF comes first in the pattern; otherwise its CR would match alone and each such ending
    // would yield an extra empty line.
    return SplitRegex(text, "\r\n|\r|\n");
}

std::string ToHexString(std::uint64_t value, int width)
{
    std::ostringstream text;
    text << std::hex << std::uppercase << std::setfill('0') << std::setw(width) << value;
    return text.str();
}

std::string ToOrdinal(std::uint32_t n)
{
    const std::uint32_t lastTwo = n % 100;
    const char* ending = "th";
    // 11, 12 and 13 keep "th" whatever the last digit: 112 gives "112th", but 122 gives "122nd".
    if (lastTwo < 11 || lastTwo > 13)
    {
        switch (n % 10)
        {
        case 1:
            ending = "st";
            break;
        case 2:
            ending = "nd";
            break;
        case 3:
            ending = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(n) + ending;
}

std::string ToLower(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = LowerCase(c);
    return result;
}

std::string ToUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = UpperCase(c);
    return result;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
    return ToLower(a) == ToLower(b);
}

bool ContainsIgnoreCase(const std::string& text, const std::string& part)
{
    return ToLower(text).find(ToLower(part)) != std::string::npos;
}

std::string GroupThousands(std::int64_t value)
{
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one at index 1
        // (six left) and index 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            result += ',';
        result += digits[i];
    }
    return value < 0 ? '-' + result : result;
}

std::string FormatExponential(int precision, bool engineering, double value, double limit)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    // Zero ends here as well; it could never be scaled up to 1, so the upward loop would not
    // finish.
    if (magnitude < 1e-99)
        return Fixed(precision, 0.0);

    // Beyond this exponent every double is scaled to 0, so a limit that is never met
    // stops the downward pass here.
    constexpr int kLargestExponent = 330;
    const int step = engineering ? 3 : 1;
    int exponent = 0;
    double mantissa = magnitude;
    while (mantissa > limit && exponent < kLargestExponent)
    {
        exponent += step;
        // Scaled from the original magnitude each time, so rounding errors do not build up over
        // the steps.
        mantissa = magnitude * std::pow(10.0, -exponent);
    }
    // With engineering on, 0.047 takes one step to exponent -3 and mantissa 47.
    while (mantissa < 1)
    {
        exponent -= step;
        mantissa = magnitude * std::pow(10.0, -exponent);
    }
    return (value < 0 ? "-" : "") + Fixed(precision, mantissa) + "e" + std::to_string(exponent);
}

std::string FormatScientific(double value)
{
    // 1234 is scaled down three times to 1.234 and gives "1.23e3".
    return FormatExponential(2, false, value, 9.99);
}

} // namespace VeltraneInstrument
