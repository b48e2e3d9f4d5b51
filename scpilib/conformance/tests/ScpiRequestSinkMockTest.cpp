/*
 * Checks how the sink mock puts request items into words and how it answers them. Describe() is
 * compared with a table of items, from commands and end markers to each argument kind and a null
 * pointer. Process() is run with std::cout redirected, to see both the line it prints and the
 * response it returns.
 */
#include "ScpiRequestSinkMock.h"

#include "scpilib/ScpiArgument.h"
#include "scpilib/ScpiCommand.h"
#include "scpilib/ScpiCommandEnd.h"
#include "scpilib/ScpiResponseItemFunctions.h"
#include "scpilib/ScpiSyntaxError.h"
#include "scpilib/ScpiTransactionEnd.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace VeltraneInstrument;

namespace
{

std::shared_ptr<ScpiRequestItem> Argument(int kind, const std::string& text, bool partial = false)
{
    return std::make_shared<ScpiArgument>(kind, std::vector<char>(text.begin(), text.end()), partial);
}

// Flags come first here so that the table rows stay readable; the ScpiCommand constructor takes
// the mnemonic list between the common and the rooted flag.
std::shared_ptr<ScpiRequestItem> Command(bool common, bool rooted, bool query, std::vector<ScpiMnemonic> mnemonics)
{
    return std::make_shared<ScpiCommand>(common, std::make_shared<std::vector<ScpiMnemonic>>(std::move(mnemonics)),
                                         rooted, query);
}

TEST(ScpiRequestSinkMockTest, DescribesEveryItemKind)
{
    // Each mnemonic is text, has-suffix flag and suffix. The flag alone decides whether a number
    // is shown: STIM with suffix 0 gives #0, VOLT without one gives nothing. A token takes the
    // first type that fits, so "1" is an integer rather than a float and "on" a bool rather than a
    // keyword. The value of -3000mV is scaled to its base unit: -3000 / 1000 = -3.
    const struct
    {
        std::shared_ptr<ScpiRequestItem> item;
        std::string description;
    } cases[] = {
        {Command(false, true, true, {{"SOUR", true, 2}, {"VOLT", false, 0}}), "Rooted Query 'SOUR' #2 'VOLT'"},
        {Command(true, true, false, {{"RST", false, 0}}), "Rooted IEEE Command 'RST'"},
        {Command(false, false, false, {{"STIM", true, 0}}), "Command 'STIM' #0"},
        {std::make_shared<ScpiCommandEnd>(), "Command end"},
        {std::make_shared<ScpiTransactionEnd>(), "Transaction end"},
        {std::make_shared<ScpiSyntaxError>(), "Syntax error"},
        {nullptr, "Unknown item"},
        {Argument(ScpiArgument::Token, "1"), "Integer argument 1"},
        {Argument(ScpiArgument::Token, "1.5"), "Float argument 1.5"},
        {Argument(ScpiArgument::Token, "-3000mV"), "Float argument -3"},
        {Argument(ScpiArgument::Token, "on"), "Bool argument 1"},
        {Argument(ScpiArgument::Token, "NRZ"), "Keyword argument NRZ"},
        {Argument(ScpiArgument::String, "hi there"), "String argument \"hi there\""},
        {Argument(ScpiArgument::String, "hi", true), "Partial string argument \"hi\""},
        {Argument(ScpiArgument::Block, "ab"), "Block data argument a b"},
        {Argument(ScpiArgument::Block, "c", true), "Partial block data argument c"},
        {Argument(ScpiArgument::Token, "-"), "Argument of unknown type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.description, ScpiRequestSinkMock::Describe(c.item.get()));
}

TEST(ScpiRequestSinkMockTest, ProcessWritesTheLineAndAnswersTheEndMarkers)
{
    ScpiRequestSinkMock sink(nullptr);
    std::ostringstream captured;
    // The old buffer must be put back before captured goes out of scope, since std::cout would
    // otherwise keep a pointer to a destroyed buffer.
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    const auto commandEnd = sink.Process(4, std::make_shared<ScpiCommandEnd>());
    const auto transactionEnd = sink.Process(4, std::make_shared<ScpiTransactionEnd>());
    // An ordinary item is printed like the others but gets no response, so the result is null.
    const auto none = sink.Process(5, Argument(ScpiArgument::Token, "7"));
    std::cout.rdbuf(previous);

    EXPECT_EQ("Sink from #4: Command end\nSink from #4: Transaction end\nSink from #5: Integer argument 7\n",
              captured.str());
    EXPECT_TRUE(IsEndOfCommandResponse(commandEnd.get()));
    EXPECT_TRUE(IsEndOfTransactionResponse(transactionEnd.get()));
    EXPECT_EQ(nullptr, none);
}

} // namespace
