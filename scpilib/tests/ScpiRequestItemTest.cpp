#include "ScpiArgument.h"
#include "ScpiCommand.h"
#include "ScpiCommandEnd.h"
#include "ScpiRawKeyword.h"
#include "ScpiRequestItemFunctions.h"
#include "ScpiSyntaxError.h"
#include "ScpiSyntaxErrorException.h"
#include "ScpiTransactionEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace VeltraneInstrument;

namespace
{

std::shared_ptr<ScpiArgument> Argument(int kind, const std::string& text, bool partial = false)
{
    return std::make_shared<ScpiArgument>(kind, std::vector<char>(text.begin(), text.end()), partial);
}

std::shared_ptr<ScpiArgument> Token(const std::string& text)
{
    return Argument(ScpiArgument::Token, text);
}

std::shared_ptr<ScpiCommand> Command(bool common, std::vector<ScpiMnemonic> mnemonics, bool rooted, bool query)
{
    return std::make_shared<ScpiCommand>(common, std::make_shared<std::vector<ScpiMnemonic>>(std::move(mnemonics)),
                                         rooted, query);
}

int SyntaxErrorCode(void (*action)())
{
    try
    {
        action();
    }
    catch (const ScpiSyntaxErrorException& error)
    {
        return error.GetErrorCode();
    }
    return 0;
}

} // namespace

TEST(ScpiRequestItemTest, SizesCountMnemonicTextsAndDataBytesOnly)
{
    EXPECT_EQ(10u, Command(false, {{"SOURCE", true, 2}, {"VOLT", false, 0}}, true, true)->GetSize());
    EXPECT_EQ(3u, Token("1.5")->GetSize());
    EXPECT_EQ(0u, ScpiCommandEnd().GetSize());
    EXPECT_EQ(0u, ScpiTransactionEnd().GetSize());
    EXPECT_EQ(0u, ScpiSyntaxError().GetSize());
}

TEST(ScpiRequestItemTest, CommandRendersItsHeaderWithoutSuffixes)
{
    EXPECT_EQ("*RST", Command(true, {{"RST", false, 0}}, true, false)->ToString());
    EXPECT_EQ(":OUTP:STAT?", Command(false, {{"OUTP", true, 1}, {"STAT", false, 0}}, true, true)->ToString());
    EXPECT_EQ("OUTP:STAT", Command(false, {{"OUTP", false, 0}, {"STAT", false, 0}}, false, false)->ToString());
}

TEST(ScpiRequestItemTest, ItemTestsTellTheKindsApart)
{
    const std::shared_ptr<ScpiRequestItem> items[] = {Command(false, {{"A", false, 0}}, false, false), Token("1"),
                                                      std::make_shared<ScpiCommandEnd>(),
                                                      std::make_shared<ScpiTransactionEnd>(),
                                                      std::make_shared<ScpiSyntaxError>()};
    bool (*const tests[])(const ScpiRequestItem*) = {IsScpiCommand, IsScpiArgument, IsScpiCommandEnd,
                                                     IsScpiTransactionEnd, IsScpiSyntaxError};
    for (std::size_t i = 0; i < 5; ++i)
    {
        for (std::size_t j = 0; j < 5; ++j)
            EXPECT_EQ(i == j, tests[j](items[i].get())) << i << " " << j;
        EXPECT_FALSE(tests[i](nullptr));
    }
    EXPECT_EQ(items[0].get(), ToScpiCommand(items[0].get()));
    EXPECT_THROW(ToScpiCommand(items[1].get()), std::exception);
    EXPECT_THROW(ToScpiCommand(static_cast<ScpiRequestItem*>(nullptr)), std::exception);
}

TEST(ScpiRequestItemTest, ArgumentSharesItsBytesAndCachesItsText)
{
    const auto argument = Argument(ScpiArgument::Block, std::string("a\0b", 3), true);
    EXPECT_EQ(3u, argument->GetDataSize());
    EXPECT_TRUE(argument->IsPartial());
    EXPECT_EQ(std::string("a\0b", 3), argument->GetText());
    EXPECT_EQ(argument->GetText(), argument->GetText());
    std::shared_ptr<std::vector<uint8_t>> data;
    bool partial = false;
    ArgumentToBlockData(argument.get(), data, partial);
    EXPECT_EQ(argument->GetData().get(), data.get());
    EXPECT_TRUE(partial);
    EXPECT_FALSE(Argument(ScpiArgument::Token, "x", true)->IsPartial()); // a token is never partial
}

TEST(ScpiRequestItemTest, FullSizeChunksKeepTheirBytesWhileTheirBuffersAreReused)
{
    // Full-size chunk buffers go back to a pool when the last holder lets go:
    // a buffer still held, even beyond its argument, must never be handed out
    // again, and a reused one must hold only the new bytes.
    const std::size_t size = 8192;
    const auto chunk = [](char fill, std::size_t length) {
        return std::make_shared<ScpiArgument>(ScpiArgument::Block, std::vector<char>(length, fill), true);
    };
    std::shared_ptr<std::vector<uint8_t>> kept = chunk('k', size)->GetData();
    std::vector<std::shared_ptr<ScpiArgument>> others;
    for (int round = 0; round < 3; ++round)
    {
        others.clear(); // their buffers go back and are taken again below
        for (char fill = 'a'; fill < 'a' + 8; ++fill)
            others.push_back(chunk(fill, fill == 'a' ? size - 1 : size));
    }
    EXPECT_EQ(*kept, std::vector<uint8_t>(size, 'k'));
    for (std::size_t i = 0; i < others.size(); ++i)
    {
        const char fill = static_cast<char>('a' + i);
        EXPECT_EQ(others[i]->GetText(), std::string(fill == 'a' ? size - 1 : size, fill));
        EXPECT_NE(others[i]->GetData(), kept);
    }
}

TEST(ScpiRequestItemTest, FloatsWithUnitsAndMultipliers)
{
    struct Case
    {
        const char* text;
        const char* unit;
        bool accepted;
        double value;
    };
    const Case cases[] = {
        {"2.0V", "V", true, 2.0},       {"-3000mV", "V", true, -3.0},  {"123k", "V", true, 123000},
        {"1.5mv", "V", true, 0.0015},   {"13.6faz", "V", false, 0},    {"V", "V", false, 0},
        {"5", "V", true, 5.0},          {"5k", "", true, 5000},        {"1M", "", true, 0.001},
        {"k", "", false, 0},            {"1e3", "", true, 1000},       {"+.5", "", true, 0.5},
        {"1.", "", true, 1.0},          {"1e", "", false, 0},          {"1e+", "", false, 0},
        {"1-", "", false, 0},           {" 1", "", false, 0},          {"0x10", "", false, 0},
        {".", "", false, 0},            {"-", "", false, 0},           {"", "", false, 0},
        // Non-finite numbers are refused, also when the multiplier makes them so.
        {"inf", "", false, 0},          {"-Infinity", "", false, 0},   {"nan", "", false, 0},
        {"NaN(1)", "", false, 0},       {"1e308k", "", false, 0},      {"1e400", "", false, 0},
        {"1.7e308", "", true, 1.7e308},
        // With the unit HZ, M before it is mega, as in IEEE 488.2; M alone stays milli.
        {"100MHZ", "HZ", true, 100e6},  {"100mhz", "Hz", true, 100e6}, {"2.5kHz", "HZ", true, 2500},
        {"100M", "HZ", true, 0.1},      {"100MV", "V", true, 0.1},     {"100MHZ", "", false, 0},
    };
    for (const Case& c : cases)
    {
        double value = -42;
        EXPECT_EQ(c.accepted, ParseFloatWithUnit(c.text, c.unit, value)) << c.text;
        EXPECT_DOUBLE_EQ(c.accepted ? c.value : -42, value) << c.text;
        const auto argument = Token(c.text);
        EXPECT_EQ(c.accepted, IsFloatArgumentWithUnit(argument.get(), c.unit)) << c.text;
        if (c.accepted)
        {
            EXPECT_DOUBLE_EQ(c.value, ArgumentToFloatWithUnit(argument.get(), c.unit)) << c.text;
        }
        else
        {
            EXPECT_THROW(ArgumentToFloatWithUnit(argument.get(), c.unit), ScpiSyntaxErrorException) << c.text;
        }
    }
    EXPECT_DOUBLE_EQ(5000, ArgumentToFloat(Token("5k").get()));
    EXPECT_FALSE(IsFloatArgument(Token("inf").get()));
    EXPECT_EQ("12", StripUnit("12V", "v"));
    EXPECT_EQ("V", StripUnit("V", "V"));
    double factor = 0;
    EXPECT_EQ("12", SplitMultiplier("12k", factor));
    EXPECT_EQ(1000, factor);
    EXPECT_EQ("k", SplitMultiplier("k", factor));
    EXPECT_EQ(1, factor);
}

TEST(ScpiRequestItemTest, IntegersAndTheirRange)
{
    const std::pair<const char*, bool> cases[] = {{"42", true},  {"+7", true},          {"-0", true},
                                                  {"007", true}, {"2147483647", true},  {"-2147483648", true},
                                                  {"4.0", false}, {"1e3", false},       {"0x10", false},
                                                  {"-", false},   {"2147483648", false}, {"-2147483649", false},
                                                  {" 1", false},  {"", false}};
    for (const auto& [text, accepted] : cases)
    {
        EXPECT_EQ(accepted, IsIntegerArgument(Token(text).get())) << text;
        if (!accepted)
        {
            EXPECT_THROW(ArgumentToInteger(Token(text).get()), ScpiSyntaxErrorException) << text;
        }
    }
    EXPECT_EQ(std::numeric_limits<int>::min(), ArgumentToInteger(Token("-2147483648").get()));
    EXPECT_EQ(7, ArgumentToInteger(Token("+7").get()));
    EXPECT_FALSE(IsIntegerArgument(Argument(ScpiArgument::String, "1").get()));
}

TEST(ScpiRequestItemTest, BooleansKeywordsAndStrings)
{
    EXPECT_TRUE(ArgumentToBool(Token("on").get()));
    EXPECT_FALSE(ArgumentToBool(Token("Off").get()));
    EXPECT_TRUE(ArgumentToBool(Token("1").get()));
    for (const char* text : {"2", "TRUE", "00", "ONE"})
    {
        EXPECT_FALSE(IsBoolArgument(Token(text).get())) << text;
        EXPECT_THROW(ArgumentToBool(Token(text).get()), ScpiSyntaxErrorException) << text;
    }
    EXPECT_FALSE(IsBoolArgument(Argument(ScpiArgument::String, "ON").get()));
    EXPECT_THROW(ArgumentToBool(Argument(ScpiArgument::String, "ON").get()), ScpiSyntaxErrorException);

    EXPECT_FALSE(IsKeywordArgument(Token("5V").get()));
    EXPECT_TRUE(IsKeywordArgument(Token("_x").get()));
    EXPECT_EQ("5V", ArgumentToKeyword(Token("5V").get()).GetText());
    EXPECT_THROW(ArgumentToKeyword(Argument(ScpiArgument::String, "x").get()), ScpiSyntaxErrorException);

    const auto firstChunk = Argument(ScpiArgument::String, std::string(8192, 'a'), true);
    EXPECT_TRUE(IsStringArgument(firstChunk.get()));
    EXPECT_FALSE(IsShortStringArgument(firstChunk.get()));
    EXPECT_THROW(ArgumentToShortString(firstChunk.get()), ScpiSyntaxErrorException);
    std::string text;
    bool partial = false;
    ArgumentToString(firstChunk.get(), text, partial);
    EXPECT_EQ(8192u, text.size());
    EXPECT_TRUE(partial);
    EXPECT_EQ("ab", ArgumentToShortString(Argument(ScpiArgument::String, "ab").get()));
    EXPECT_FALSE(IsBlockDataArgument(firstChunk.get()));
    EXPECT_TRUE(IsBlockDataArgument(Argument(ScpiArgument::Block, "").get()));

    // Not an argument at all: every test is false and every conversion raises 1002.
    const auto end = std::make_shared<ScpiCommandEnd>();
    EXPECT_FALSE(IsKeywordArgument(end.get()) || IsBoolArgument(end.get()) || IsIntegerArgument(end.get()) ||
                 IsFloatArgument(end.get()) || IsStringArgument(end.get()) || IsBlockDataArgument(nullptr));
    EXPECT_THROW(ArgumentToInteger(end.get()), ScpiSyntaxErrorException);
    EXPECT_THROW(ArgumentToShortString(nullptr), ScpiSyntaxErrorException);
}

TEST(ScpiRequestItemTest, KeywordMatching)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {{"INTernal", "INT", true},   {"INTernal", "int", true},    {"INTernal", "Internal", true},
                          {"INTernal", "INTERNAL", true}, {"INTernal", "INTE", false}, {"INTernal", "INTERN", false},
                          {"INTernal", "INTERNALX", false}, {"INTernal", "IN", false}, {"PAM4", "pam4", true},
                          {"PAM4", "PAM", false},      {"OFF", "off", true},         {"OFF", "OF", false},
                          {"PRBS7", "prbs7", true},    {"PRBS7", "PRBS", false},     {"", "", true},
                          {"sHORt", "LONGERTEXT", false}};
    for (const Case& c : cases)
    {
        const ScpiRawKeyword keyword(c.text);
        EXPECT_EQ(c.matches, keyword.Matches(c.pattern)) << c.pattern << " " << c.text;
        EXPECT_EQ(!c.matches, keyword.DoesNotMatch(c.pattern));
        EXPECT_EQ(c.matches, std::string(c.pattern) == keyword);
        EXPECT_EQ(!c.matches, std::string(c.pattern) != keyword);
    }
    EXPECT_THROW(ScpiRawKeyword("short").Matches("sHORt"), std::exception);
    EXPECT_THROW(ScpiRawKeyword("SHORT").Matches("SHortER"), std::exception);
}

TEST(ScpiRequestItemTest, SyntaxErrorMessagesAndDetail)
{
    const std::pair<int, const char*> cases[] = {
        {1001, "SCPI syntax error"},
        {1002, "SCPI syntax error: invalid argument type"},
        {1003, "SCPI syntax error: argument missing"},
        {1004, "SCPI syntax error: too many arguments"},
        {1005, "SCPI syntax error: unknown header"},
        {1006, "SCPI syntax error: invalid keyword"},
        {1234, "SCPI syntax error"},
    };
    for (const auto& [code, message] : cases)
    {
        const ScpiSyntaxErrorException error(code);
        EXPECT_EQ(code, error.GetErrorCode());
        EXPECT_EQ(code, error.GetScpiErrorNumber());
        EXPECT_EQ(message, error.GetMessage());
        EXPECT_STREQ(message, error.what());
        EXPECT_EQ("", error.GetDetail());
    }
    const ScpiSyntaxErrorException unknown(1005, ":FOO:BAR");
    EXPECT_EQ("SCPI syntax error: unknown header", unknown.GetMessage());
    EXPECT_EQ(":FOO:BAR", unknown.GetDetail());
    EXPECT_EQ(1002, SyntaxErrorCode([] { ArgumentToInteger(nullptr); }));
}
