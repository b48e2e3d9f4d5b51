/*
 * Checks the request mock from both ends: text given to Emulate() goes through the parser and
 * comes back out of Dequeue() as request items, in message order. The mock serves only its own
 * source id, which it holds in the process-wide registry for as long as it lives, and it refuses
 * the overloads that take a timeout.
 */
#include "ScpiRequestMock.h"

#include "common/UniqueIdRegistry.h"
#include "scpilib/ConnectionDroppedException.h"
#include "scpilib/ScpiCommandEnd.h"
#include "scpilib/ScpiIntResponse.h"
#include "scpilib/ScpiRequestItemFunctions.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace VeltraneInstrument;

namespace
{

// Takes one item off the queue, so successive calls walk through the message, and checks in
// passing that the item carries the mock's own source id.
std::string NextKind(ScpiRequestMock& mock)
{
    int source = 0;
    std::shared_ptr<ScpiRequestItem> item;
    mock.Dequeue(source, item);
    EXPECT_EQ(mock.GetSourceId(), source);
    return IsScpiCommand(item.get())          ? "command"
           : IsScpiArgument(item.get())       ? "argument"
           : IsScpiCommandEnd(item.get())     ? "command end"
           : IsScpiTransactionEnd(item.get()) ? "transaction end"
                                              : "other";
}

TEST(ScpiRequestMockTest, EmulatedTextIsParsedIntoTheMocksOwnQueue)
{
    auto mock = std::make_shared<ScpiRequestMock>();
    mock->m_DebugOutput = false;
    mock->Emulate(":volt 1.5");
    EXPECT_EQ("command", NextKind(*mock)); // the argument is still open
    // The ';' closes the argument 1.5 and its command; the newline then ends *RST and the
    // transaction, hence five more items.
    mock->Emulate(";*RST\n");
    for (const char* kind : {"argument", "command end", "command", "command end", "transaction end"})
        EXPECT_EQ(kind, NextKind(*mock));
}

TEST(ScpiRequestMockTest, RefusesOtherSourcesAndTimedOperations)
{
    auto mock = std::make_shared<ScpiRequestMock>();
    mock->m_DebugOutput = false;
    try
    {
        mock->Enqueue(mock->GetSourceId() + 1000, std::make_shared<ScpiCommandEnd>());
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("SCPI Source: unknown source ID - this should not happen", error.what());
    }
    int source = 0;
    std::shared_ptr<ScpiRequestItem> item;
    EXPECT_THROW(mock->Dequeue(source, item, 10), std::runtime_error);
    EXPECT_THROW(mock->Enqueue(mock->GetSourceId(), item, 10), std::runtime_error);
    // A response is accepted but must not land in the request queue, or the Dequeue() below would
    // return it.
    EXPECT_TRUE(mock->Enqueue(mock->GetSourceId(), std::make_shared<ScpiIntResponse>(1)));

    // Nothing was queued by the refused enqueue: closing finds the queue empty.
    mock->Close();
    EXPECT_THROW(mock->Dequeue(source, item), ConnectionDroppedException);
}

TEST(ScpiRequestMockTest, EachMockHasItsOwnSourceReturnedOnDestruction)
{
    int first = 0;
    {
        // The inner scope destroys both mocks before the last check, so the id is copied out
        // first.
        ScpiRequestMock one;
        ScpiRequestMock two;
        first = one.GetSourceId();
        EXPECT_NE(first, two.GetSourceId());
        EXPECT_TRUE(UniqueIdRegistry::GetInstance().Contains(first));
    }
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(first));
}

} // namespace
