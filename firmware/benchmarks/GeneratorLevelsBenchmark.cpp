// A transaction that sets offset and amplitude of one generator output (one level set
// programmed at its end) through the real engine (parser, request scheduler,
// dispatcher, response scheduler, formatter) on the simulated instrument, beside *OPC?
// on the same road measured in the same run: GeneratorLevels reports its time as a
// ratio to it ("per_opc_query"). Reset reports the time of one *RST on the default
// instrument (both generator modules recalibrate their delay). Run: bash
// firmware/benchmarks/run.sh generator_levels_benchmark (see firmware/README.md).
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "SimulatedInstrumentBenchmarks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace VeltraneKsm7100;
using Ksm7100Benchmarks::TimePerCall;

// Nanoseconds per *OPC? transaction in this run (OpcQuery runs first).
double g_OpcNs = 0;

// The firmware's engine and the clock, generator and common groups on one client.
struct Firmware : Ksm7100Benchmarks::StreamingFirmware
{
    Firmware()
        : generators(std::make_shared<Ksm7100FwGeneratorHandlers>(context)),
          common(std::make_shared<Ksm7100FwCommonHandlers>(context))
    {
    }

    std::shared_ptr<Ksm7100FwGeneratorHandlers> generators;
    std::shared_ptr<Ksm7100FwCommonHandlers> common;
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
    return Ksm7100Benchmarks::RunOnSimulatedInstrument(argc, argv, "ksm7100-generator-bench");
}
