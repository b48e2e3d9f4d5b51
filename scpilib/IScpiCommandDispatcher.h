#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class ScpiRawKeyword;

// What a command handler sees of the dispatcher while its command is processed:
// the request's source, the numeric suffixes of the header, the command's arguments
// (tests look at the next one, fetches consume it) and the typed answers, which are
// queued for the request's source.
class IScpiCommandDispatcher
{
public:
    virtual ~IScpiCommandDispatcher() = default;

    virtual int GetSourceId() = 0;
    // The suffix given on the mnemonic at a position of the received header (from 0).
    virtual int GetSuffix(int position) = 0;
    int GetSuffix(unsigned position) { return GetSuffix(static_cast<int>(position)); }

    virtual bool HasIntArgument() = 0;
    virtual bool HasFloatArgument() = 0;
    virtual bool HasFloatWithUnitArgument(const std::string& unit) = 0;
    virtual bool HasKeywordArgument() = 0;
    virtual bool HasBoolArgument() = 0;
    virtual bool HasShortStringArgument() = 0;
    virtual bool HasStringArgument() = 0;
    virtual bool HasBlockDataArgument() = 0;

    virtual unsigned int GetUnsignedArgument() = 0;
    virtual int GetIntArgument() = 0;
    virtual double GetFloatArgument() = 0;
    virtual double GetFloatArgumentWithUnit(const std::string& unit) = 0;
    virtual ScpiRawKeyword GetKeywordArgument() = 0;
    virtual ScpiRawKeyword GetOptionalKeywordArgument(bool& found) = 0;
    virtual bool GetBoolArgument() = 0;
    virtual std::string GetShortStringArgument() = 0;
    virtual std::string GetShortStringArgumentMaxLength(unsigned int maxLength) = 0;
    virtual void GetStringArgument(std::string& text, bool& partial) = 0;
    virtual void GetBlockDataArgument(std::shared_ptr<std::vector<uint8_t>>& data, bool& partial) = 0;

    // Ends the command's argument list; surplus arguments are a syntax error 1004.
    virtual void FinishCommand() = 0;

    virtual void AddIntResponse(int value) = 0;
    virtual void AddSintResponse(int value) = 0;
    virtual void AddUintResponse(unsigned int value) = 0;
    virtual void AddFloatResponse(double value) = 0;
    virtual void AddStringResponse(const std::string& text) = 0;
    virtual void AddPartialStringResponse(const std::string& text) = 0;
    virtual void FinishStringResponse() = 0;
    virtual void AddBoolResponse(bool value) = 0;
    virtual void AddKeywordResponse(const std::string& keyword) = 0;
    virtual void AddBlockDataSizeResponse(unsigned int byteCount) = 0;
    virtual void AddBlockDataResponse(const std::shared_ptr<std::vector<uint8_t>>& data) = 0;
    // Block data of `count` bytes that all have one value, made only as the
    // client reads them; by default added as ordinary pieces.
    virtual void AddBlockDataFillResponse(unsigned int count, uint8_t value)
    {
        constexpr unsigned int Piece = 8192;
        const auto full = std::make_shared<std::vector<uint8_t>>(std::min(count, Piece), value);
        for (unsigned int left = count; left > 0; left -= std::min(left, Piece))
            AddBlockDataResponse(left >= Piece ? full : std::make_shared<std::vector<uint8_t>>(left, value));
    }

    // Answers the source's oldest error (code, message), or 0 and "No Error".
    virtual void PopError() = 0;
    // Answers the number of errors queued for the source.
    virtual void GetErrorCount() = 0;
    // Answers the registered header patterns, the hidden ones too when asked.
    virtual void ListHeaders(bool hidden) = 0;
};

// A command handler: called with the dispatcher for every command of its header.
using ScpiCommandHandler = std::function<void(IScpiCommandDispatcher&)>;

// Called by the dispatcher after every transaction.
using ScpiEndOfTransactionHandler = std::function<void()>;

} // namespace VeltraneInstrument
