// The dispatcher road, driven as the conformance scenarios drive it: the input goes
// through a ScpiRequestMock (a real parser into the mock's queue) to a dispatcher
// that stops after one transaction, over the conformance fixture's header tree and a
// few handlers of this target that fetch every kind of argument, answer with every
// kind of response, pop errors, list headers and throw. The answers go through a real
// response scheduler to a formatter. The client then goes away, so every input ends
// in exactly one transaction: the dispatcher returns, the end-of-transaction handler
// ran once, last, and the answer is at most one response message. The one other way
// out, as the dispatcher stops after one transaction, is a handler throwing what is
// not an instrument exception: the run then ends at once, and only this target's
// throwing handler may do that.
#include "FuzzSandbox.h"

#include "Exceptions.h"
#include "ScpiDispatcher.h"
#include "ScpiRawKeyword.h"
#include "ScpiRequestMock.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "ScpiUnitTests.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VeltraneInstrument;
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Made before the fixture's mock takes its source, so that it follows it.
    const auto responses = std::make_shared<ScpiResponseDataScheduler>(100);
    ScpiUnitTests fixture;
    RegisterFuzzHandlers(*fixture.m_Dispatcher);
    const std::shared_ptr<ScpiRequestMock> client = fixture.m_RequestMock;
    client->Emulate(std::string(reinterpret_cast<const char*>(data), size));
    client->Close();

    s_ThrewForeign = false;
    fixture.m_Dispatcher->m_StopAfterTransaction = true;
    fixture.m_Dispatcher->Run(client, responses);

    const bool ended = !fixture.m_Called.empty() && fixture.m_Called.back() == "TransactionEnd";
    Check(ended || s_ThrewForeign, "the end-of-transaction handler did not run last");
    Check(std::count(fixture.m_Called.begin(), fixture.m_Called.end(), "TransactionEnd") == (ended ? 1 : 0),
          "the end-of-transaction handler ran more than once");

    ScpiResponseFormatter formatter(responses);
    formatter.SetConnectionId(client->GetSourceId());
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
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
