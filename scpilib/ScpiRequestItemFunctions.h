#pragma once

// Telling request items apart and turning argument items into typed values.

#include "ScpiRawKeyword.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class ScpiCommand;
class ScpiRequestItem;

// Item kinds; false for a null pointer.
bool IsScpiCommand(const ScpiRequestItem* item);
bool IsScpiArgument(const ScpiRequestItem* item);
bool IsScpiCommandEnd(const ScpiRequestItem* item);
bool IsScpiTransactionEnd(const ScpiRequestItem* item);
bool IsScpiSyntaxError(const ScpiRequestItem* item);

// The item as a command; std::invalid_argument for a null pointer or another item.
ScpiCommand* ToScpiCommand(ScpiRequestItem* item);
const ScpiCommand* ToScpiCommand(const ScpiRequestItem* item);

// Argument tests: true exactly when the matching conversion below succeeds.
bool IsKeywordArgument(const ScpiRequestItem* item); // a token starting with '_' or a letter
bool IsBoolArgument(const ScpiRequestItem* item);
bool IsIntegerArgument(const ScpiRequestItem* item);
bool IsFloatArgument(const ScpiRequestItem* item);
bool IsFloatArgumentWithUnit(const ScpiRequestItem* item, const std::string& unit);
bool IsStringArgument(const ScpiRequestItem* item);      // whole or a chunk
bool IsShortStringArgument(const ScpiRequestItem* item); // whole only
bool IsBlockDataArgument(const ScpiRequestItem* item);

// Argument conversions; ScpiSyntaxErrorException 1002 when the item is not an
// argument of the required kind or does not convert.
int ArgumentToInteger(const ScpiRequestItem* item);
double ArgumentToFloat(const ScpiRequestItem* item);
double ArgumentToFloatWithUnit(const ScpiRequestItem* item, const std::string& unit);
bool ArgumentToBool(const ScpiRequestItem* item);
ScpiRawKeyword ArgumentToKeyword(const ScpiRequestItem* item); // any token
std::string ArgumentToShortString(const ScpiRequestItem* item);
void ArgumentToString(const ScpiRequestItem* item, std::string& text, bool& partial);
void ArgumentToBlockData(const ScpiRequestItem* item, std::shared_ptr<std::vector<uint8_t>>& data, bool& partial);

// The text without a trailing `unit` (compared ignoring case), unless the text
// is no longer than the unit.
std::string StripUnit(const std::string& text, const std::string& unit);

// The text without a trailing multiplier letter (k or K: 1000, m or M: 0.001,
// only when at least two characters are there); `factor` is 1 without one.
std::string SplitMultiplier(const std::string& text, double& factor);

// Reads a decimal number (optional sign, fraction and exponent) with an
// optional multiplier and unit: with the unit V, -3000mV gives -3. With the
// unit HZ, a trailing MHZ is megahertz. Non-finite values are refused. On
// failure `value` is not written.
bool ParseFloatWithUnit(const std::string& text, const std::string& unit, double& value);

} // namespace VeltraneInstrument
