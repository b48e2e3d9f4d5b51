// Dispatch benchmarks: the header look-up in a command set's size of tree, the CPU
// cost of one short query's whole road through the engine on one thread, and
// transactions per second with the dispatcher on its own thread serving 1 and 16
// client sources.
#include "common/UniqueIdRegistry.h"
#include "ScpiCommand.h"
#include "ScpiDispatcher.h"
#include "ScpiHeaderTree.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "ScpiSchedulerCoupling.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

const char* const Request = "*IDN?\n";

void IdnHandler(IScpiCommandDispatcher& dispatcher)
{
    dispatcher.AddStringResponse("Veltrane,KSM-7100,DE00012345,1.20");
}

// About as many patterns as the instrument's command set, most of them below a
// mnemonic with a suffix: 11 subsystems of 15 settings, each as command and query.
std::vector<std::string> CommandSetPatterns()
{
    const char* const subsystems[] = {":ANAlyzer#", ":GENerator#", ":TRIGger#", ":RELay#", ":SSWitch#", ":RECorder#",
                                      ":EVENt#", ":OUTPut#", ":CLOCk", ":SEQuencer", ":DIAGnostic"};
    const char* const settings[] = {"THReshold", "DELay", "POLarity", "STATe", "MODE", "LEVel", "OFFSet", "AMPLitude",
                                    "TERMination", "CODing", "RATE", "SOURce", "COUPling", "FILTer", "INVert"};
    std::vector<std::string> patterns;
    for (const char* subsystem : subsystems)
        for (const char* setting : settings)
        {
            patterns.push_back(std::string(subsystem) + ":" + setting);
            patterns.push_back(std::string(subsystem) + ":" + setting + "?");
        }
    return patterns;
}

std::shared_ptr<ScpiCommand> MakeCommand(std::vector<ScpiMnemonic> mnemonics, bool query)
{
    return std::make_shared<ScpiCommand>(false, std::make_shared<std::vector<ScpiMnemonic>>(std::move(mnemonics)),
                                         true, query);
}

void HeaderLookup(benchmark::State& state)
{
    ScpiHeaderTree tree;
    const auto patterns = CommandSetPatterns();
    for (const auto& pattern : patterns)
        tree.AddHandler(pattern, [](IScpiCommandDispatcher&) {}, 0);
    ScpiDispatcher dispatcher;
    // :GEN3:AMPL?, :ANALYZER2:THRESHOLD and :DIAG:INV, in turn.
    const std::shared_ptr<ScpiCommand> commands[] = {
        MakeCommand({{"GEN", true, 3}, {"AMPL", false, 0}}, true),
        MakeCommand({{"ANALYZER", true, 2}, {"THRESHOLD", false, 0}}, false),
        MakeCommand({{"DIAG", false, 0}, {"INV", false, 0}}, false),
    };
    std::size_t next = 0;
    for (auto _ : state)
    {
        tree.Dispatch(commands[next], dispatcher);
        next = (next + 1) % 3;
    }
    state.counters["patterns"] = static_cast<double>(patterns.size());
}
BENCHMARK(HeaderLookup);

// One client's connection ends: parser and formatter on a source of its own.
struct Client
{
    Client(const std::shared_ptr<ScpiRequestDataScheduler>& requests,
           const std::shared_ptr<ScpiResponseDataScheduler>& responses)
        : m_Source(UniqueIdRegistry::GetInstance().Allocate()),
          m_Parser(*requests),
          m_Formatter(std::make_shared<ScpiResponseFormatter>(responses))
    {
        requests->SetStreaming(m_Source, true);
        m_Parser.SetConnectionId(m_Source);
        m_Formatter->SetConnectionId(m_Source);
        m_Formatter->EnableTerminator('\n');
    }

    ~Client() { UniqueIdRegistry::GetInstance().Release(m_Source); }

    void Send() { m_Parser.Write(m_Request, m_Request.size()); }

    // Reads the whole answer; its length.
    std::size_t Receive()
    {
        std::size_t bytes = 0;
        bool endOfMessage = false;
        while (!endOfMessage && m_Formatter->Read(m_Chunk, endOfMessage))
            bytes += m_Chunk->size();
        return bytes;
    }

    int m_Source;
    ScpiRequestParser m_Parser;
    std::shared_ptr<ScpiResponseFormatter> m_Formatter;
    const std::vector<char> m_Request{Request, Request + 6};
    std::shared_ptr<std::vector<char>> m_Chunk;
};

// Parser, request scheduler, dispatcher, response scheduler and formatter all on
// the calling thread: the CPU cost of a short query without thread hand-offs.
void ShortQueryRoad(benchmark::State& state)
{
    auto requests = std::make_shared<ScpiRequestDataScheduler>();
    auto responses = std::make_shared<ScpiResponseDataScheduler>();
    ScpiDispatcher dispatcher;
    dispatcher.RegisterHandler("*IDN?", IdnHandler);
    dispatcher.m_StopAfterTransaction = true;
    Client client(requests, responses);
    for (auto _ : state)
    {
        client.Send();
        dispatcher.Run(requests, responses);
        benchmark::DoNotOptimize(client.Receive());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ShortQueryRoad);

// The firmware's arrangement: the dispatcher loops on a thread of its own for the
// rest of the process; each benchmark thread is one client.
struct RunningEngine
{
    RunningEngine()
    {
        m_Dispatcher->RegisterHandler("*IDN?", IdnHandler);
        CoupleSchedulers(m_Requests, *m_Responses);
        m_Thread = std::thread([this] { m_Dispatcher->Run(m_Requests, m_Responses); });
        m_Thread.detach();
    }

    std::shared_ptr<ScpiRequestDataScheduler> m_Requests = std::make_shared<ScpiRequestDataScheduler>();
    std::shared_ptr<ScpiResponseDataScheduler> m_Responses = std::make_shared<ScpiResponseDataScheduler>();
    std::shared_ptr<ScpiDispatcher> m_Dispatcher = std::make_shared<ScpiDispatcher>();
    std::thread m_Thread;
};

RunningEngine& Engine()
{
    // Never destroyed: the dispatcher thread runs until the process ends.
    static RunningEngine* engine = new RunningEngine();
    return *engine;
}

void DispatchTransactions(benchmark::State& state)
{
    RunningEngine& engine = Engine();
    Client client(engine.m_Requests, engine.m_Responses);
    for (auto _ : state)
    {
        client.Send();
        benchmark::DoNotOptimize(client.Receive());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchTransactions)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
