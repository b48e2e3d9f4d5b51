// The dispatcher road, driven as the conformance scenarios drive it: the message goes
// through a ScpiRequestMock (a real parser into the mock's queue) to a dispatcher
// that stops after one transaction, with a few handlers of this target that fetch
// every kind of argument, answer with every kind of response, pop errors, list
// headers and throw. The answers go through a real response scheduler to a formatter.
// The client then goes away, so every input ends in exactly one transaction: the
// dispatcher returns and the answer is at most one terminated response message.
//
// Input: byte 0 picks the header tree, the rest is the message. Even: the conformance
// fixture's tree, whose end-of-transaction handler records that it ran (once, last).
// Odd: the firmware's common commands (with the groups they work with) on the
// simulated instrument, built once for the run.
//
// As the dispatcher stops after one transaction, a handler throwing what is not an
// instrument exception ends the run at once; only this target's throwing handler may
// do that.
#include "FuzzSandbox.h"

#include "EventManager.h"
#include "Exceptions.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "ksm7100/Ksm7100.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "Ksm7100FwTriggerHandlers.h"
#include "ScpiDispatcher.h"
#include "ScpiRawKeyword.h"
#include "ScpiRequestMock.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "ScpiUnitTests.h"
#include "SourceManager.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;
using Ksm7100Fuzz::Check;
using Ksm7100Fuzz::Fail;

namespace
{

// Answers each argument back as the first kind it passes the test for.
void Echo(IScpiCommandDispatcher& dispatcher)
{
    for (;;)
    {
        bool partial = false;
        if (dispatcher.HasBlockDataArgument())
        {
            std::vector<uint8_t> all;
            do
            {
                std::shared_ptr<std::vector<uint8_t>> data;
                dispatcher.GetBlockDataArgument(data, partial);
                all.insert(all.end(), data->begin(), data->end());
            } while (partial);
            dispatcher.AddBlockDataSizeResponse(static_cast<unsigned>(all.size()));
            dispatcher.AddBlockDataResponse(std::make_shared<std::vector<uint8_t>>(std::move(all)));
        }
        else if (dispatcher.HasStringArgument())
        {
            std::string text;
            dispatcher.GetStringArgument(text, partial);
            if (!partial)
            {
                dispatcher.AddStringResponse(text);
                continue;
            }
            dispatcher.AddPartialStringResponse(text);
            while (partial)
            {
                dispatcher.GetStringArgument(text, partial);
                dispatcher.AddPartialStringResponse(text);
            }
            dispatcher.FinishStringResponse();
        }
        else if (dispatcher.HasBoolArgument())
            dispatcher.AddBoolResponse(dispatcher.GetBoolArgument());
        else if (dispatcher.HasIntArgument())
        {
            const int value = dispatcher.GetIntArgument();
            dispatcher.AddIntResponse(value);
            dispatcher.AddSintResponse(value);
        }
        else if (dispatcher.HasFloatWithUnitArgument("HZ"))
            dispatcher.AddFloatResponse(dispatcher.GetFloatArgumentWithUnit("HZ"));
        else if (dispatcher.HasFloatArgument())
            dispatcher.AddFloatResponse(dispatcher.GetFloatArgument());
        else if (dispatcher.HasKeywordArgument())
            dispatcher.AddKeywordResponse(dispatcher.GetKeywordArgument().GetText());
        else
            break;
    }
    dispatcher.FinishCommand();
}

// Fetches as the header says, whatever the argument is.
void Fetch(IScpiCommandDispatcher& dispatcher)
{
    bool found = false;
    switch (dispatcher.GetSuffix(1))
    {
    case 1:
        dispatcher.AddUintResponse(dispatcher.GetUnsignedArgument());
        break;
    case 2:
        dispatcher.AddStringResponse(dispatcher.GetShortStringArgumentMaxLength(16));
        break;
    case 3:
        dispatcher.AddKeywordResponse(dispatcher.GetOptionalKeywordArgument(found).GetText());
        dispatcher.AddBoolResponse(found);
        break;
    case 4:
        dispatcher.AddFloatResponse(dispatcher.GetFloatArgumentWithUnit("V"));
        break;
    default:
        dispatcher.AddStringResponse(dispatcher.GetShortStringArgument());
        break;
    }
    dispatcher.FinishCommand();
}

// Set when the throwing handler threw what is not an instrument exception.
bool s_ThrewForeign = false;

void Throw(IScpiCommandDispatcher& dispatcher)
{
    const int kind = dispatcher.HasIntArgument() ? dispatcher.GetIntArgument() : 0;
    switch (kind)
    {
    case 1:
        s_ThrewForeign = true;
        throw std::runtime_error("fuzz handler failed");
    case 2:
        s_ThrewForeign = true;
        throw 42;
    case 3:
        throw ArgumentOutOfRangeException("fuzz argument out of range");
    default:
        throw InvalidOperationException("fuzz operation refused");
    }
}

void RegisterFuzzHandlers(ScpiDispatcher& dispatcher)
{
    dispatcher.RegisterHandler(":FUZZ:ECHO?", Echo);
    dispatcher.RegisterHandler(":FUZZ:FETCh#?", Fetch);
    dispatcher.RegisterHandler(":FUZZ:THRow", Throw);
    dispatcher.RegisterHandler(":FUZZ:ERRor[:NEXT]?", [](IScpiCommandDispatcher& d) { d.PopError(); });
    dispatcher.RegisterHandler(":FUZZ:ERRor:COUNt?", [](IScpiCommandDispatcher& d) { d.GetErrorCount(); });
    dispatcher.RegisterHandler(":FUZZ:HEADers?", [](IScpiCommandDispatcher& d) {
        const bool hidden = d.HasBoolArgument() && d.GetBoolArgument();
        d.FinishCommand();
        d.ListHeaders(hidden);
    });
    dispatcher.RegisterHandler(":FUZZ:SUFFix#:SUFFix#?", [](IScpiCommandDispatcher& d) {
        d.FinishCommand();
        d.AddSintResponse(d.GetSuffix(1));
        d.AddSintResponse(d.GetSuffix(2u));
        d.AddSintResponse(d.GetSuffix(7));
    });
    dispatcher.RegisterHandler(":FUZZ:HIDDen?", [](IScpiCommandDispatcher& d) { d.AddBoolResponse(true); }, 1);
}

// The firmware's instrument and what the common commands work with, made once.
struct Firmware
{
    Firmware()
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        m_Instrument = std::make_shared<Ksm7100>();
        m_Display = std::make_shared<InstrumentDisplay>(m_Instrument->GetDisplay());
        m_Events = std::make_shared<EventManager>(m_Instrument);
        m_Sources = std::make_shared<SourceManager>(m_Instrument, m_Events);
        m_Tasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    }

    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::shared_ptr<EventManager> m_Events;
    std::shared_ptr<SourceManager> m_Sources;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_Tasks;
};

// The common commands and the groups they hand settings to, on a fresh dispatcher.
struct CommonCommands
{
    explicit CommonCommands(const Firmware& firmware)
    {
        Ksm7100FwHandlerContext context {firmware.m_Instrument, m_Dispatcher, firmware.m_Events, firmware.m_Sources,
                                         firmware.m_Display, firmware.m_Tasks, HardwareMutex};
        m_Clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        context.clockHandlers = m_Clock;
        m_Generator = std::make_shared<Ksm7100FwGeneratorHandlers>(context);
        m_Trigger = std::make_shared<Ksm7100FwTriggerHandlers>(context);
        m_Common = std::make_shared<Ksm7100FwCommonHandlers>(context);
    }

    std::shared_ptr<ScpiDispatcher> m_Dispatcher = std::make_shared<ScpiDispatcher>();
    std::shared_ptr<Ksm7100FwClockHandlers> m_Clock;
    std::shared_ptr<Ksm7100FwGeneratorHandlers> m_Generator;
    std::shared_ptr<Ksm7100FwTriggerHandlers> m_Trigger;
    std::shared_ptr<Ksm7100FwCommonHandlers> m_Common;
};

// Runs one transaction of the client's message; true when it ended at its end rather
// than on a foreign exception.
void RunTransaction(ScpiDispatcher& dispatcher, const std::shared_ptr<ScpiRequestMock>& client,
                    const std::shared_ptr<ScpiResponseDataScheduler>& responses, const uint8_t* data,
                    std::size_t size)
{
    RegisterFuzzHandlers(dispatcher);
    client->m_DebugOutput = false;
    client->Emulate(std::string(reinterpret_cast<const char*>(data), size));
    client->Close();
    s_ThrewForeign = false;
    dispatcher.m_Debug = false;
    dispatcher.m_StopAfterTransaction = true;
    dispatcher.Run(client, responses);
}

// Reads the client's answer: at most one message, terminated when the transaction
// ended.
void CheckAnswer(const std::shared_ptr<ScpiResponseDataScheduler>& responses, int source, bool ended)
{
    ScpiResponseFormatter formatter(responses);
    formatter.SetConnectionId(source);
    formatter.EnableTerminator('\n');
    std::shared_ptr<std::vector<char>> chunk;
    std::vector<char> message;
    bool messageEnded = false;
    bool endOfMessage = false;
    while (formatter.Read(chunk, 0, endOfMessage))
    {
        Check(!messageEnded, "one transaction gave more than one response message");
        message.insert(message.end(), chunk->begin(), chunk->end());
        messageEnded = endOfMessage;
    }
    if (ended)
    {
        Check(message.empty() || (messageEnded && message.back() == '\n'),
              "a response message did not end with its terminator");
        Check(messageEnded || message.empty(), "a response message was left open");
    }
    Check(responses->GetTotalItems() == 0, "response items were left after the message");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Made before the client takes its source, so that it follows it.
    const auto responses = std::make_shared<ScpiResponseDataScheduler>(100);
    if (data[0] % 2 == 0)
    {
        ScpiUnitTests fixture;
        const std::shared_ptr<ScpiRequestMock> client = fixture.m_RequestMock;
        RunTransaction(*fixture.m_Dispatcher, client, responses, data + 1, size - 1);
        const bool ended = !fixture.m_Called.empty() && fixture.m_Called.back() == "TransactionEnd";
        Check(ended || s_ThrewForeign, "the end-of-transaction handler did not run last");
        Check(std::count(fixture.m_Called.begin(), fixture.m_Called.end(), "TransactionEnd") == (ended ? 1 : 0),
              "the end-of-transaction handler ran more than once");
        CheckAnswer(responses, client->GetSourceId(), ended);
    }
    else
    {
        static const Firmware firmware;
        CommonCommands commands(firmware);
        const auto client = std::make_shared<ScpiRequestMock>();
        RunTransaction(*commands.m_Dispatcher, client, responses, data + 1, size - 1);
        CheckAnswer(responses, client->GetSourceId(), !s_ThrewForeign);
    }
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
