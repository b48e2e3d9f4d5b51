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
// Odd: the firmware's whole tree, its fourteen handler groups made in the firmware's
// order on the default simulated instrument (built once for the run). The hardware
// waits run on a virtual clock that moves on a millisecond at each reading and jumps
// over sleeps, as in the firmware tests, so that a reset or self-test, which paces
// relays and calibrates delays for seconds, stays within the time an input may take.
// Four debug commands are kept out: DEBug:SEGFault ends the process on purpose,
// DEBug:FIRMware:STOP and RESTart have the service manager end it, and DEBug:SLEep
// sleeps on the real clock; an input whose text holds "SEGF", "FIRM" or "SLE" in any
// case is skipped.
//
// With KSM7100_FUZZ_DICTIONARY set to a file, the target writes the dictionary of the
// firmware's tree there (every registered header, and each of its mnemonics in short
// and long form) and ends: fuzz/dispatcher.dict is made so, and scripts/fuzz.sh makes
// one for each run.
//
// As the dispatcher stops after one transaction, a handler throwing what is not an
// instrument exception ends the run at once; only this target's throwing handler and,
// in the firmware's tree, a source name whose digits pass the int range (its number
// conversion's "stoi", reported with code 1) do that.
#include "FuzzClock.h"
#include "FuzzSandbox.h"

#include "common/Exceptions.h"
#include "firmware/handlers/Ksm7100FwAllHandlerGroups.h"
#include "firmware/handlers/Ksm7100FwHandlerContext.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/HardwareMutex.h"
#include "firmware/services/InstrumentDisplay.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "firmware/services/SourceManager.h"
#include "ksm7100lib/board/Display.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "scpilib/conformance/ScpiRequestMock.h"
#include "scpilib/conformance/ScpiUnitTests.h"
#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRawKeyword.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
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

// The firmware's instrument and what its handler groups work with, made once, on the
// virtual clock, which is made first and so ends last.
struct Firmware
{
    Firmware()
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        m_Instrument = std::make_shared<Ksm7100>();
        m_Display = std::make_shared<InstrumentDisplay>(m_Instrument->Get<Display>());
        m_Events = std::make_shared<EventManager>(m_Instrument);
        m_Sources = std::make_shared<SourceManager>(m_Instrument, m_Events);
        m_Tasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    }

    Ksm7100Fuzz::FuzzClock m_Clock;
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::shared_ptr<EventManager> m_Events;
    std::shared_ptr<SourceManager> m_Sources;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_Tasks;
};

// The fourteen handler groups on a fresh dispatcher, made in the firmware's order with
// the context it gives them.
struct FirmwareTree
{
    explicit FirmwareTree(const Firmware& firmware)
    {
        Ksm7100FwHandlerContext context {firmware.m_Instrument, m_Dispatcher, firmware.m_Events, firmware.m_Sources,
                                         firmware.m_Display, firmware.m_Tasks, HardwareMutex};
        m_Groups = MakeAllHandlerGroups(context);
    }

    std::shared_ptr<ScpiDispatcher> m_Dispatcher = std::make_shared<ScpiDispatcher>();
    std::vector<std::shared_ptr<Ksm7100FwHandlerGroup>> m_Groups;
};

const Firmware& TheFirmware()
{
    static const Firmware firmware;
    return firmware;
}

// Whether the message may reach one of the debug commands kept out: a dictionary
// entry so is left out as well.
bool ReachesExcludedCommand(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text.find("SEGF") != std::string::npos || text.find("FIRM") != std::string::npos ||
           text.find("SLE") != std::string::npos;
}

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
std::string CheckAnswer(const std::shared_ptr<ScpiResponseDataScheduler>& responses, int source, bool ended)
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
    return std::string(message.begin(), message.end());
}

// The mnemonic in its short form: its upper-case letters and digits (a suffix mark and
// brackets dropped), "*IDN?" as it stands.
std::string ShortForm(const std::string& mnemonic)
{
    std::string text;
    for (char c : mnemonic)
        if (!std::islower(static_cast<unsigned char>(c)))
            text += c;
    return text;
}

void AddEntry(std::set<std::string>& entries, std::string text)
{
    if (ReachesExcludedCommand(text))
        return;
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']'; }), text.end());
    std::replace(text.begin(), text.end(), '#', '1');
    if (!text.empty())
        entries.insert(text);
}

// Writes the dictionary of the firmware's tree, as its full header listing gives it,
// after the argument forms every group meets.
void WriteDictionary(const char* path)
{
    FirmwareTree tree(TheFirmware());
    const auto responses = std::make_shared<ScpiResponseDataScheduler>(100);
    const auto client = std::make_shared<ScpiRequestMock>();
    const std::string request = ":FUZZ:HEADers? ON\n";
    RunTransaction(*tree.m_Dispatcher, client, responses, reinterpret_cast<const uint8_t*>(request.data()),
                   request.size());
    std::string listing = CheckAnswer(responses, client->GetSourceId(), true);
    // The answer is one quoted string of headers, each ended by a carriage return.
    listing.erase(std::remove(listing.begin(), listing.end(), '"'), listing.end());
    std::set<std::string> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
    {
        const std::string header = listing.substr(start, end - start);
        AddEntry(entries, header);
        std::size_t piece = 0;
        for (std::size_t colon; piece <= header.size(); piece = colon + 1)
        {
            colon = header.find(':', piece);
            if (colon == std::string::npos)
                colon = header.size();
            const std::string mnemonic = header.substr(piece, colon - piece);
            AddEntry(entries, mnemonic);
            AddEntry(entries, ShortForm(mnemonic));
        }
    }
    std::ofstream file(path);
    file << "# Made by dispatcher_fuzzer with KSM7100_FUZZ_DICTIONARY: the argument forms, then every\n"
            "# header of the firmware's tree and of the target, and each of their mnemonics.\n";
    for (const char* form : {";", ",", ":", "?", "\\x0a", "'", "\\\"", "#1", "#210", "#0", "ON", "OFF", "1", "0",
                             "MIN", "MAX", "DEF", "1e9", "-1", "4294967296", "NAN", "INF", "-INF", "9.9E37",
                             "1.5MHZ", "100 MV", "\\\"p\\\"", "\\\"0101\\\"", "\\\"TRIGGER1\\\"",
                             "\\\"ANALYZER1\\\"", "\\\"SEQUENCER\\\""})
        file << '"' << form << "\"\n";
    for (const std::string& entry : entries)
        file << '"' << entry << "\"\n";
    if (!file)
        Fail(std::string("cannot write the dictionary ") + path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    if (const char* dictionary = std::getenv("KSM7100_FUZZ_DICTIONARY"))
    {
        WriteDictionary(dictionary);
        std::exit(0);
    }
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
        if (ReachesExcludedCommand(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)))
            return 0;
        FirmwareTree tree(TheFirmware());
        const auto client = std::make_shared<ScpiRequestMock>();
        RunTransaction(*tree.m_Dispatcher, client, responses, data + 1, size - 1);
        CheckAnswer(responses, client->GetSourceId(), !s_ThrewForeign);
    }
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
