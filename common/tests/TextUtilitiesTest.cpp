/*
 * Pins the exact results of the text helpers: trimming, splitting, case changes and number
 * formatting. The functions keep no state between calls, so most tests are tables of inputs and
 * expected texts, chosen at the borders where a rule changes. A failing row does not stop the loop
 * over the others.
 */
#include "TextUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>

using namespace VeltraneInstrument;
using Lines = std::vector<std::string>;

TEST(TextUtilitiesTest, TrimmingRemovesTheFiveWhitespaceCharactersOnly)
{
    EXPECT_EQ(Trim(" \t\n\v\r"), "");
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    // A form feed is not among the trimmed characters, although the standard isspace counts it as
    // whitespace.
    EXPECT_EQ(Trim("\fa\f"), "\fa\f");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    EXPECT_EQ(TrimLeft(""), "");
}

TEST(TextUtilitiesTest, SplitAtCutsAtTheFirstSeparatorAndTrimsBothSides)
{
    std::string left = "old left", right = "old right";
    // Without a separator the outputs keep their old values, so a caller must look at the return
    // value before using them.
    EXPECT_FALSE(SplitAt("no separator", ':', left, right));
    EXPECT_EQ(left, "old left");
    EXPECT_EQ(right, "old right");

    const struct
    {
        const char* text;
        const char* left;
        const char* right;
    } cases[] = {
        {" key : value ", "key", "value"},
        {":rest", "", "rest"},
        {"first:", "first", ""},
        {"a:b:c", "a", "b:c"},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(SplitAt(c.text, ':', left, right)) << c.text;
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
}

TEST(TextUtilitiesTest, SplitLinesKnowsTheThreeLineEnds)
{
    // A CR directly followed by LF is one line end, while either alone is one too: in "a\r\r\nb"
    // the first CR ends a and the CR LF ends an empty line. A final line end adds no extra line,
    // yet empty text still gives one empty line.
    const std::pair<std::string, Lines> cases[] = {
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"single", {"single"}},
        {"", {""}},
        {"\n", {""}},
        {"a\rb", {"a", "b"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLines(text), lines) << text;
}

TEST(TextUtilitiesTest, SplitRegexGivesThePiecesBetweenMatches)
{
    // The pattern takes a comma and an optional space. The two commas in a row match separately
    // and leave an empty piece between them.
    EXPECT_EQ(SplitRegex("a, b,,c", ", ?"), (Lines {"a", "b", "", "c"}));
    EXPECT_EQ(SplitRegex("abc", ","), Lines {"abc"});
    // A malformed pattern is not turned into an exception of this library; the caller gets
    // std::regex_error.
    EXPECT_THROW(SplitRegex("abc", "("), std::regex_error);
}

TEST(TextUtilitiesTest, HexadecimalIsUpperCaseZeroFilledAndNeverTruncated)
{
    // The second argument is a minimum width: 1A2 is filled to four digits, while the five digits
    // of ABCDE stay whole.
    EXPECT_EQ(ToHexString(0x1A2, 4), "01A2");
    EXPECT_EQ(ToHexString(0, 4), "0000");
    EXPECT_EQ(ToHexString(0xABCDE, 4), "ABCDE");
    EXPECT_EQ(ToHexString(0xff, 0), "FF");
    EXPECT_EQ(ToHexString(UINT64_MAX, 1), "FFFFFFFFFFFFFFFF");
}

TEST(TextUtilitiesTest, OrdinalsEndInStNdRdOrTh)
{
    // 11, 12 and 13 take th despite their last digit, and so do 111 to 113, so the last two digits
    // decide. 101 ends in 01 and gets st. The largest 32-bit value ends in 95.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0th"},    {1, "1st"},    {2, "2nd"},     {3, "3rd"},     {4, "4th"},     {11, "11th"},
        {12, "12th"},  {13, "13th"},  {21, "21st"},   {22, "22nd"},   {111, "111th"}, {112, "112th"},
        {113, "113th"}, {101, "101st"}, {4294967295u, "4294967295th"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(ToOrdinal(n), text);
}

TEST(TextUtilitiesTest, CaseIsChangedAndComparedForAsciiLettersOnly)
{
    // Bytes above 127 pass through unchanged, so a multi-byte character is not damaged whatever
    // the locale.
    EXPECT_EQ(ToLower("AbC-\xC4z"), "abc-\xC4z");
    EXPECT_EQ(ToUpper("aBc-\xE4Z"), "ABC-\xE4Z");
    EXPECT_TRUE(EqualsIgnoreCase("ABC", "abc"));
    EXPECT_FALSE(EqualsIgnoreCase("ABC", "abcd"));
    EXPECT_TRUE(ContainsIgnoreCase("generator module", "MODULE"));
    // An empty search text is found in any text.
    EXPECT_TRUE(ContainsIgnoreCase("anything", ""));
    EXPECT_FALSE(ContainsIgnoreCase("abc", "abd"));
}

TEST(TextUtilitiesTest, ThousandsAreGroupedWithTheSignInFront)
{
    // The sign must not count as a digit, or -100000 would get a comma right after it. The
    // smallest value has no positive counterpart in 64 signed bits, so simply negating it would
    // overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1000000, "1,000,000"},
        {-999, "-999"},
        {-1000000, "-1,000,000"},
        {-100000, "-100,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(GroupThousands(value), text);
}

TEST(TextUtilitiesTest, ScientificFormScalesTheMantissaDownThenUp)
{
    // The scale is chosen before rounding: 9.998 is small enough to stay, then rounds to 10.00
    // with exponent 0, and is not scaled again. Zero has no exponent, and -1e-100 is shown as 0.00
    // without a sign, while 1e-99 is still written out.
    const std::pair<double, const char*> cases[] = {
        {12345, "1.23e4"}, {5, "5.00e0"},         {1, "1.00e0"},   {10, "1.00e1"},   {-0.00042, "-4.20e-4"},
        {0, "0.00"},       {9.998, "10.00e0"},    {99.96, "10.00e1"}, {-1e-100, "0.00"}, {1e300, "1.00e300"},
        {1e-99, "1.00e-99"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatScientific(value), text) << value;
    // With true the exponent moves in steps of three: 1234567 becomes 1234.567, still above the
    // limit of 999, then 1.234567, which rounds to 1.235e6. Scaling up works alike, 0.047 becoming
    // 47.0e-3.
    EXPECT_EQ(FormatExponential(3, true, 1234567, 999), "1.235e6");
    EXPECT_EQ(FormatExponential(1, true, 0.047, 999), "47.0e-3");
    // With false the steps are single powers of ten, and zero decimals leave no point.
    EXPECT_EQ(FormatExponential(0, false, 12345, 9.99), "1e4");
}

TEST(TextUtilitiesTest, ScientificFormHasDefinedTextsForWhatHasNoMantissa)
{
    EXPECT_EQ(FormatScientific(std::nan("")), "nan");
    EXPECT_EQ(FormatScientific(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(FormatScientific(-std::numeric_limits<double>::infinity()), "-inf");
    // A limit below 1 can never be met: the mantissa ends at its smallest scale of at
    // least 1 instead of the loop running for ever.
    EXPECT_EQ(FormatExponential(2, false, 12345, -1), "1.23e4");
    // In steps of three the scaling stops at 12.345, since another step would fall below 1.
    EXPECT_EQ(FormatExponential(2, true, 12345, -1), "12.35e3");
    // Comparisons with NaN are false, so this limit never asks for scaling down; 0.5 is still
    // scaled up to 5.
    EXPECT_EQ(FormatExponential(2, false, 0.5, std::nan("")), "5.00e-1");
}
