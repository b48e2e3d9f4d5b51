/*
 * Tells request items apart by their dynamic type and turns argument items into integers,
 * decimals, booleans, keywords, strings and block data. The Is tests answer false for an item that
 * does not match, while the ArgumentTo conversions throw a ScpiSyntaxErrorException. For booleans,
 * integers and floats, the test and the conversion run the same parser on the same text, so a test
 * that passes means the conversion of that item succeeds. Floats with a unit are peeled from the
 * right: first the unit, then one multiplier letter, then the plain decimal number. The functions
 * keep no state between calls.
 */
#include "ScpiRequestItemFunctions.h"

#include "ScpiArgument.h"
#include "ScpiCommand.h"
#include "ScpiCommandEnd.h"
#include "ScpiSyntaxError.h"
#include "ScpiSyntaxErrorException.h"
#include "ScpiTransactionEnd.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

constexpr int InvalidArgumentType = 1002;

// Maps ASCII letters only, so the result does not depend on the process locale, and other bytes
// pass through unchanged.
char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Both pointers must have at least length characters behind them, as nothing here looks for a
// terminator. A length of zero compares equal.
bool EqualsIgnoringCase(const char* a, const char* b, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        if (ToUpper(a[i]) != ToUpper(b[i]))
            return false;
    }
    return true;
}

// The unit must be strictly shorter than the text, which keeps the subtraction from wrapping and
// leaves a bare "V" with unit "V" unstripped. An empty unit matches any text that is not empty,
// and stripping it then removes nothing.
bool EndsWithUnit(const std::string& text, const std::string& unit)
{
    return unit.size() < text.size() &&
           EqualsIgnoringCase(text.data() + text.size() - unit.size(), unit.data(), unit.size());
}

// A null item, an item of another type and an argument of another kind all give null, since
// dynamic_cast passes null through.
const ScpiArgument* AsArgument(const ScpiRequestItem* item, int kind)
{
    const auto* argument = dynamic_cast<const ScpiArgument*>(item);
    return (argument && argument->GetKind() == kind) ? argument : nullptr;
}

const ScpiArgument& RequireArgument(const ScpiRequestItem* item, int kind)
{
    const ScpiArgument* argument = AsArgument(item, kind);
    if (!argument)
        throw ScpiSyntaxErrorException(InvalidArgumentType);
    return *argument;
}

// An optional sign and one or more digits, and nothing else.
bool IsIntegerText(const std::string& text)
{
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
    {
        if (!IsDigit(text[i]))
            return false;
    }
    return true;
}

// Writes value only on success. A number outside the range of int, such as 2147483648 where int
// has 32 bits, fails through the error code of from_chars.
bool ParseInteger(const std::string& text, int& value)
{
    if (!IsIntegerText(text))
        return false;
    // from_chars takes a minus but no plus, so the plus is skipped. The check above has already
    // refused empty text, which makes text[0] valid, and "+-5", which would otherwise pass as -5.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    int parsed = 0;
    const auto result = std::from_chars(first, last, parsed);
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    value = parsed;
    return true;
}

// Decimal notation only: sign, digits with an optional fraction (at least one
// digit in all), an optional exponent with at least one digit.
bool IsDecimalText(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (; i < n && IsDigit(text[i]); ++i)
        ++digits;
    // Digits on both sides of the point share one count, so "5." and ".5" are accepted while "."
    // alone is not.
    if (i < n && text[i] == '.')
    {
        for (++i; i < n && IsDigit(text[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        for (; i < n && IsDigit(text[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

// The notation is checked first because from_chars in general format would also take words such as
// "inf" and "nan". A number beyond the range of double, such as "1e999", fails, and value is then
// left alone.
bool ParseDecimal(const std::string& text, double& value)
{
    if (!IsDecimalText(text))
        return false;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    double parsed = 0;
    const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    value = parsed;
    return true;
}

// The length is tested before the characters are read, so only the exact texts 0, 1, ON and OFF
// count, the words in any case. "01" and "1.0" are no booleans.
bool IsBoolText(const std::string& text, bool& value)
{
    const std::size_t n = text.size();
    if (n == 1 && (text[0] == '0' || text[0] == '1'))
    {
        value = text[0] == '1';
        return true;
    }
    if (n == 2 && EqualsIgnoringCase(text.data(), "ON", 2))
    {
        value = true;
        return true;
    }
    if (n == 3 && EqualsIgnoringCase(text.data(), "OFF", 3))
    {
        value = false;
        return true;
    }
    return false;
}

} // namespace

bool IsScpiCommand(const ScpiRequestItem* item)
{
    return dynamic_cast<const ScpiCommand*>(item) != nullptr;
}

bool IsScpiArgument(const ScpiRequestItem* item)
{
    return dynamic_cast<const ScpiArgument*>(item) != nullptr;
}

bool IsScpiCommandEnd(const ScpiRequestItem* item)
{
    return dynamic_cast<const ScpiCommandEnd*>(item) != nullptr;
}

bool IsScpiTransactionEnd(const ScpiRequestItem* item)
{
    return dynamic_cast<const ScpiTransactionEnd*>(item) != nullptr;
}

bool IsScpiSyntaxError(const ScpiRequestItem* item)
{
    return dynamic_cast<const ScpiSyntaxError*>(item) != nullptr;
}

// Throws std::invalid_argument for a null item or one of another type, unlike the argument
// conversions, which report a syntax error.
ScpiCommand* ToScpiCommand(ScpiRequestItem* item)
{
    auto* command = dynamic_cast<ScpiCommand*>(item);
    if (!command)
        throw std::invalid_argument("Request item is not a command");
    return command;
}

const ScpiCommand* ToScpiCommand(const ScpiRequestItem* item)
{
    // The cast selects the overload above, which only checks the type, and the result becomes
    // const again on return.
    return ToScpiCommand(const_cast<ScpiRequestItem*>(item));
}

bool IsKeywordArgument(const ScpiRequestItem* item)
{
    const ScpiArgument* argument = AsArgument(item, ScpiArgument::Token);
    // The size test must come before front(), which is undefined on an empty vector.
    if (!argument || argument->GetDataSize() == 0)
        return false;
    const char first = static_cast<char>(argument->GetData()->front());
    // Only the first character decides, so ON is a keyword argument as well as a boolean one.
    return first == '_' || (ToUpper(first) >= 'A' && ToUpper(first) <= 'Z');
}

bool IsBoolArgument(const ScpiRequestItem* item)
{
    const ScpiArgument* argument = AsArgument(item, ScpiArgument::Token);
    bool value = false;
    return argument && IsBoolText(argument->GetText(), value);
}

bool IsIntegerArgument(const ScpiRequestItem* item)
{
    const ScpiArgument* argument = AsArgument(item, ScpiArgument::Token);
    int value = 0;
    return argument && ParseInteger(argument->GetText(), value);
}

bool IsFloatArgument(const ScpiRequestItem* item)
{
    return IsFloatArgumentWithUnit(item, std::string());
}

bool IsFloatArgumentWithUnit(const ScpiRequestItem* item, const std::string& unit)
{
    const ScpiArgument* argument = AsArgument(item, ScpiArgument::Token);
    double value = 0;
    return argument && ParseFloatWithUnit(argument->GetText(), unit, value);
}

bool IsStringArgument(const ScpiRequestItem* item)
{
    return AsArgument(item, ScpiArgument::String) != nullptr;
}

// Accepts only a string that its item holds whole; a partial one passes IsStringArgument but not
// this test.
bool IsShortStringArgument(const ScpiRequestItem* item)
{
    const ScpiArgument* argument = AsArgument(item, ScpiArgument::String);
    return argument && !argument->IsPartial();
}

bool IsBlockDataArgument(const ScpiRequestItem* item)
{
    return AsArgument(item, ScpiArgument::Block) != nullptr;
}

int ArgumentToInteger(const ScpiRequestItem* item)
{
    int value = 0;
    if (!ParseInteger(RequireArgument(item, ScpiArgument::Token).GetText(), value))
        throw ScpiSyntaxErrorException(InvalidArgumentType);
    return value;
}

double ArgumentToFloat(const ScpiRequestItem* item)
{
    return ArgumentToFloatWithUnit(item, std::string());
}

double ArgumentToFloatWithUnit(const ScpiRequestItem* item, const std::string& unit)
{
    double value = 0;
    if (!ParseFloatWithUnit(RequireArgument(item, ScpiArgument::Token).GetText(), unit, value))
        throw ScpiSyntaxErrorException(InvalidArgumentType);
    return value;
}

bool ArgumentToBool(const ScpiRequestItem* item)
{
    bool value = false;
    if (!IsBoolText(RequireArgument(item, ScpiArgument::Token).GetText(), value))
        throw ScpiSyntaxErrorException(InvalidArgumentType);
    return value;
}

ScpiRawKeyword ArgumentToKeyword(const ScpiRequestItem* item)
{
    // Only the token kind is checked here, not the first character that IsKeywordArgument looks
    // at.
    return ScpiRawKeyword(RequireArgument(item, ScpiArgument::Token).GetText());
}

std::string ArgumentToShortString(const ScpiRequestItem* item)
{
    const ScpiArgument& argument = RequireArgument(item, ScpiArgument::String);
    if (argument.IsPartial())
        throw ScpiSyntaxErrorException(InvalidArgumentType);
    return argument.GetText();
}

// Unlike ArgumentToShortString, this takes a partial string too and reports it through partial, so
// the caller must look at that flag before treating text as complete.
void ArgumentToString(const ScpiRequestItem* item, std::string& text, bool& partial)
{
    const ScpiArgument& argument = RequireArgument(item, ScpiArgument::String);
    text = argument.GetText();
    partial = argument.IsPartial();
}

void ArgumentToBlockData(const ScpiRequestItem* item, std::shared_ptr<std::vector<uint8_t>>& data, bool& partial)
{
    const ScpiArgument& argument = RequireArgument(item, ScpiArgument::Block);
    // Shares ownership of the buffer that GetData returns instead of copying its bytes here.
    data = argument.GetData();
    partial = argument.IsPartial();
}

std::string StripUnit(const std::string& text, const std::string& unit)
{
    return EndsWithUnit(text, unit) ? text.substr(0, text.size() - unit.size()) : text;
}

// Sets factor on every path, to 1 when no multiplier is found. Text of one character is returned
// whole, so a lone "k" stays and fails later as a number, while "2k" gives "2" and 1000.
std::string SplitMultiplier(const std::string& text, double& factor)
{
    factor = 1;
    if (text.size() < 2)
        return text;
    const char last = text.back();
    if (last == 'k' || last == 'K')
        factor = 1000;
    else if (last == 'm' || last == 'M')
        factor = 0.001;
    else
        return text;
    return text.substr(0, text.size() - 1);
}

// With unit "V", "10mV" loses the unit, then the m, and gives 10 * 0.001 = 0.01. The unit is
// optional: "10m" gives the same. On failure value is left as it was.
bool ParseFloatWithUnit(const std::string& text, const std::string& unit, double& value)
{
    const bool unitStripped = EndsWithUnit(text, unit);
    double factor = 1;
    const std::string number = SplitMultiplier(unitStripped ? StripUnit(text, unit) : text, factor);
    // As in IEEE 488.2, M before HZ is mega; everywhere else it is milli.
    if (unitStripped && factor == 0.001 && unit.size() == 2 && EqualsIgnoringCase(unit.data(), "HZ", 2))
        factor = 1e6;
    double parsed = 0;
    if (!ParseDecimal(number, parsed))
        return false;
    // The number may fit a double and still overflow when scaled, as "1e308k" does, so the product
    // is checked again.
    const double result = parsed * factor;
    if (!std::isfinite(result))
        return false;
    value = result;
    return true;
}

} // namespace VeltraneInstrument
