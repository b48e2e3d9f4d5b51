/*
 * Renders parsed SCPI request items as one-line text and answers the items that close a command or
 * a message. Describe does the rendering and keeps no state, so it can be used without a sink
 * object; Process prints its text after the source number and then picks the response. Run polls
 * the request source in an endless loop and writes time-outs and exceptions to standard output.
 */
#include "ScpiRequestSinkMock.h"

#include "scpilib/ConnectionDroppedException.h"
#include "scpilib/ConnectionTimeoutException.h"
#include "scpilib/IScpiRequestDataSource.h"
#include "scpilib/ScpiCommand.h"
#include "scpilib/ScpiEndOfCommandResponse.h"
#include "scpilib/ScpiEndOfTransactionResponse.h"
#include "scpilib/ScpiRequestItem.h"
#include "scpilib/ScpiRequestItemFunctions.h"

#include <iostream>
#include <sstream>

namespace VeltraneInstrument
{

// The pointer is kept as given and is not freed here, so the source must live for as long as Run
// uses it.
ScpiRequestSinkMock::ScpiRequestSinkMock(IScpiRequestDataSource* source) : m_Source(source)
{
}

void ScpiRequestSinkMock::Run()
{
    for (;;)
    {
        // The try block lies inside the loop, so an exception is printed and the next turn calls
        // Dequeue again; around the loop it would let control leave Run, which is declared
        // noreturn.
        try
        {
            int source = 0;
            std::shared_ptr<ScpiRequestItem> item;
            if (!m_Source->Dequeue(source, item, 2))
                std::cout << "Dequeue timeout\n";
        }
        catch (const ConnectionDroppedException&)
        {
            std::cout << "Sink EXCEPTION: connection dropped\n";
        }
        catch (const ConnectionTimeoutException&)
        {
            std::cout << "Sink EXCEPTION: connection timeout\n";
        }
        catch (...)
        {
            std::cout << "Sink EXCEPTION: unknown error\n";
        }
    }
}

std::shared_ptr<ScpiResponseItem> ScpiRequestSinkMock::Process(int source, const std::shared_ptr<ScpiRequestItem>& item)
{
    std::cout << "Sink from #" << source << ": " << Describe(item.get()) << "\n";
    if (IsScpiCommandEnd(item.get()))
        return std::make_shared<ScpiEndOfCommandResponse>();
    if (IsScpiTransactionEnd(item.get()))
        return std::make_shared<ScpiEndOfTransactionResponse>();
    return nullptr;
}

std::string ScpiRequestSinkMock::Describe(const ScpiRequestItem* item)
{
    std::ostringstream text;
    // The first test that accepts the item decides the text, so the order of the branches matters
    // for an item that several tests accept. RandomScpiRequestGeneratorTest compares these texts
    // literally.
    if (IsScpiCommand(item))
    {
        const ScpiCommand* command = ToScpiCommand(item);
        text << (command->IsRooted() ? "Rooted " : "") << (command->IsCommon() ? "IEEE " : "")
             << (command->IsQuery() ? "Query" : "Command");
        for (const auto& mnemonic : *command->GetMnemonics())
        {
            text << " '" << mnemonic.m_Text << "'";
            // The flag decides, not the value, so an explicit suffix of zero is still shown:
            // 'STIM' #0.
            if (mnemonic.m_HasSuffix)
                text << " #" << mnemonic.m_Suffix;
        }
    }
    else if (!IsScpiArgument(item))
    {
        if (IsScpiCommandEnd(item))
            text << "Command end";
        else if (IsScpiTransactionEnd(item))
            text << "Transaction end";
        else if (IsScpiSyntaxError(item))
            text << "Syntax error";
        else
            text << "Unknown item";
    }
    else if (IsIntegerArgument(item))
    {
        text << "Integer argument " << ArgumentToInteger(item);
    }
    else if (IsFloatArgument(item))
    {
        text << "Float argument " << ArgumentToFloat(item);
    }
    else if (IsFloatArgumentWithUnit(item, "V"))
    {
        // The unit is checked but not printed, so a value in volts reads the same as a plain
        // float.
        text << "Float argument " << ArgumentToFloatWithUnit(item, "V");
    }
    else if (IsBoolArgument(item))
    {
        text << "Bool argument " << (ArgumentToBool(item) ? "1" : "0");
    }
    else if (IsKeywordArgument(item))
    {
        text << "Keyword argument " << ArgumentToKeyword(item).GetText();
    }
    else if (IsStringArgument(item))
    {
        std::string value;
        bool partial = false;
        ArgumentToString(item, value, partial);
        // A long string can come in several items; this text covers the piece in this item alone.
        text << (partial ? "Partial string" : "String") << " argument \"" << value << "\"";
    }
    else if (IsBlockDataArgument(item))
    {
        std::shared_ptr<std::vector<uint8_t>> data;
        bool partial = false;
        ArgumentToBlockData(item, data, partial);
        text << (partial ? "Partial block" : "Block") << " data argument";
        // Bytes are written as characters with a space before each: the data abc gives "Block data
        // argument a b c".
        for (const uint8_t byte : *data)
            text << ' ' << static_cast<char>(byte);
    }
    else
    {
        text << "Argument of unknown type";
    }
    return text.str();
}

} // namespace VeltraneInstrument
