// A transaction that sets offset and amplitude of one generator output (one level set
// programmed at its end) through the real engine (parser, request scheduler,
// dispatcher, response scheduler, formatter) on the simulated instrument, beside *OPC?
// on the same road measured in the same run: GeneratorLevels reports its time as a
// ratio to it ("per_opc_query"). Reset reports the time of one *RST on the default
// instrument (both generator modules recalibrate their delay). Run: bash
// firmware/benchmarks/run.sh generator_levels_benchmark (see firmware/README.md).
#include "EventManager.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "ScpiDispatcher.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "SourceManager.h"
#include "UniqueIdRegistry.h"
#include "ksm7100/Ksm7100.h"

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace VeltraneKsm7100;
using Ksm7100Benchmark::TimePerCall;
using namespace VeltraneInstrument;

// Nanoseconds per *OPC? transaction in this run (OpcQuery runs first).
double g_OpcNs = 0;

// The firmware's engine and the clock, generator and common groups on one client.
struct Firmware
{
    Firmware()
        : instrument(std::make_shared<Ksm7100>()),
          display(std::make_shared<InstrumentDisplay>(instrument->GetDisplay())),
          events(std::make_shared<EventManager>(instrument)), requests(std::make_shared<ScpiRequestDataScheduler>()),
          responses(std::make_shared<ScpiResponseDataScheduler>()), dispatcher(std::make_shared<ScpiDispatcher>()),
          parser(std::make_shared<ScpiRequestParser>(requests)),
          formatter(std::make_shared<ScpiResponseFormatter>(responses)),
          context {instrument,
                   dispatcher,
                   events,
                   std::make_shared<SourceManager>(instrument, events),
                   display,
                   std::make_shared<Ksm7100FwBackgroundTasks>(instrument, display),
                   HardwareMutex}
    {
        clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        context.clockHandlers = clock;
        generators = std::make_shared<Ksm7100FwGeneratorHandlers>(context);
        common = std::make_shared<Ksm7100FwCommonHandlers>(context);
        dispatcher->m_StopAfterTransaction = true;
        source = UniqueIdRegistry::GetInstance().Allocate();
        requests->SetStreaming(source, true);
        parser->SetConnectionId(source);
        formatter->SetConnectionId(source);
        formatter->EnableTerminator('\n');
    }

    std::string Transact(const std::string& message)
    {
        const std::string line = message + "\n";
        const std::vector<char> bytes(line.begin(), line.end());
        parser->Write(bytes, bytes.size());
        dispatcher->Run(requests, responses);
        std::string answer;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && formatter->Read(chunk, 20, endOfMessage))
            answer.append(chunk->begin(), chunk->end());
        return answer;
    }

    std::shared_ptr<Ksm7100> instrument;
    std::shared_ptr<InstrumentDisplay> display;
    std::shared_ptr<EventManager> events;
    std::shared_ptr<ScpiRequestDataScheduler> requests;
    std::shared_ptr<ScpiResponseDataScheduler> responses;
    std::shared_ptr<ScpiDispatcher> dispatcher;
    std::shared_ptr<ScpiRequestParser> parser;
    std::shared_ptr<ScpiResponseFormatter> formatter;
    Ksm7100FwHandlerContext context;
    std::shared_ptr<Ksm7100FwClockHandlers> clock;
    std::shared_ptr<Ksm7100FwGeneratorHandlers> generators;
    std::shared_ptr<Ksm7100FwCommonHandlers> common;
    int source = 0;
};

Firmware& TheFirmware()
{
    static Firmware firmware;
    return firmware;
}

void OpcQuery(benchmark::State& state)
{
    Firmware& firmware = TheFirmware();
    g_OpcNs = TimePerCall(state, [&] { benchmark::DoNotOptimize(firmware.Transact("*OPC?")); });
}
BENCHMARK(OpcQuery);

void GeneratorLevels(benchmark::State& state)
{
    Firmware& firmware = TheFirmware();
    bool high = false;
    const double ns = TimePerCall(state, [&] {
        high = !high;
        // Ended by *OPC? as the floor is, so that both leave the engine the same way.
        firmware.Transact(high ? "GEN0:OFFS 0.2;:GEN0:AMPL 0.8;*OPC?" : "GEN0:OFFS 0.1;:GEN0:AMPL 0.4;*OPC?");
    });
    if (firmware.Transact("SYST:ERR?") != "0,\"No Error\"\n")
        state.SkipWithError("the level set failed");
    if (g_OpcNs > 0)
        state.counters["per_opc_query"] = ns / g_OpcNs;
}
BENCHMARK(GeneratorLevels);

void Reset(benchmark::State& state)
{
    Firmware& firmware = TheFirmware();
    for (auto _ : state)
        firmware.Transact("*RST");
}
BENCHMARK(Reset)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return Ksm7100Benchmark::RunOnOwnInstrument(argc, argv, "ksm7100-generator-bench");
}
