/*
 * Carries whole client messages through the engine and back for the tests of handler groups. SetUp
 * joins a request path and a response path to one dispatcher, lets the test register its groups
 * and then opens one source, whose id the parser and the formatter share. A transaction writes a
 * line, runs the dispatcher until it stops and drains the formatter. Errors and
 * TransactMayFailAtEnd are built on Transact, so they send messages of their own.
 */
#include "HandlerGroupBench.h"

#include "common/UniqueIdRegistry.h"
#include "firmware/services/HardwareMutex.h"

#include <algorithm>
#include <thread>

namespace Ksm7100Test
{

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;

namespace
{

// Short engine waits: a transaction that a test leaves open ends soon.
ScpiRequestSchedulerSettings ShortWaits()
{
    ScpiRequestSchedulerSettings settings;
    settings.transactionWaitMs = 100;
    settings.housekeepingPeriodMs = 50;
    return settings;
}

} // namespace

void HandlerGroupBench::SetUp()
{
    FirmwareBench::SetUp();
    m_Requests = std::make_shared<ScpiRequestDataScheduler>(ShortWaits());
    m_Responses = std::make_shared<ScpiResponseDataScheduler>();
    m_Dispatcher = std::make_shared<ScpiDispatcher>();
    m_Parser = std::make_shared<ScpiRequestParser>(m_Requests);
    m_Formatter = std::make_shared<ScpiResponseFormatter>(m_Responses);
    m_Events = std::make_shared<EventManager>(m_Instrument);
    m_Sources = std::make_shared<SourceManager>(m_Instrument, m_Events);
    m_Tasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    Ksm7100FwHandlerContext context {m_Instrument, m_Dispatcher, m_Events, m_Sources, m_Display, m_Tasks,
                                     HardwareMutex};
    MakeGroups(context);
    // Lets Run return to the test after a transaction instead of waiting for the next one.
    m_Dispatcher->m_StopAfterTransaction = true;

    m_Source = UniqueIdRegistry::GetInstance().Allocate();
    m_Requests->SetStreaming(m_Source, true);
    m_Parser->SetConnectionId(m_Source);
    m_Formatter->SetConnectionId(m_Source);
    // Each answer ends in a line feed, so a query that failed reads as a bare one.
    m_Formatter->EnableTerminator('\n');
}

void HandlerGroupBench::TearDown()
{
    UniqueIdRegistry::GetInstance().Release(m_Source);
}

std::string HandlerGroupBench::Transact(const std::string& message)
{
    const std::string line = message + "\n";
    const std::vector<char> bytes(line.begin(), line.end());
    EXPECT_TRUE(m_Parser->Write(bytes, bytes.size()));
    m_Dispatcher->Run(m_Requests, m_Responses);
    return ReadAnswer();
}

std::string HandlerGroupBench::TransactStreamed(const std::string& message)
{
    const std::string line = message + "\n";
    const std::vector<char> bytes(line.begin(), line.end());
    bool written = false;
    // The write may have to wait for the dispatcher to take data, so it cannot come before Run in
    // the same thread. The join orders the write to written before its check.
    std::thread writer([&] { written = m_Parser->Write(bytes, bytes.size()); });
    m_Dispatcher->Run(m_Requests, m_Responses);
    writer.join();
    EXPECT_TRUE(written);
    return ReadAnswer();
}

std::string HandlerGroupBench::TransactMayFailAtEnd(const std::string& message)
{
    const std::string answer = Transact(message + "\n*OPC");
    // Not idle means the first Run stopped after the message itself and the *OPC is still queued.
    // Left there, it would be run by the next Transact in place of that one's message.
    if (!m_Requests->IsSourceIdle(m_Source))
        m_Dispatcher->Run(m_Requests, m_Responses);
    return answer;
}

std::string HandlerGroupBench::ReadAnswer()
{
    std::string answer;
    std::shared_ptr<std::vector<char>> chunk;
    bool endOfMessage = false;
    // Ends at the end of the message or when Read has nothing to give.
    while (!endOfMessage && m_Formatter->Read(chunk, 20, endOfMessage))
        answer.append(chunk->begin(), chunk->end());
    return answer;
}

void HandlerGroupBench::Run(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.answer, Transact(c.command));
        EXPECT_EQ(c.errors, Errors());
    }
}

HandlerGroupBench::Strings HandlerGroupBench::Errors()
{
    Strings errors;
    // The limit of ten ends the loop if every query leaves a new error. The substr drops the line
    // feed.
    for (std::string answer = Transact("SYST:ERR?"); answer != "0,\"No Error\"\n" && errors.size() < 10;
         answer = Transact("SYST:ERR?"))
        errors.push_back(answer.substr(0, answer.size() - 1));
    return errors;
}

bool HandlerGroupBench::Logged(const std::string& message) const
{
    const Strings messages = m_Log.Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

} // namespace Ksm7100Test
