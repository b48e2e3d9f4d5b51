// One automatic threshold search (ANA0:THReshold:AUTO? at its default dwell of 1 ms)
// through the real engine on the default simulated instrument, reported against its
// floor of 28 trials x 1 ms ("per_floor": the search's time over 28 ms). Run: bash
// firmware/benchmarks/run.sh threshold_search_benchmark (see firmware/README.md).
#include "firmware/handlers/Ksm7100FwAnalyzerHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "SimulatedInstrumentBenchmarks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace VeltraneKsm7100;
using Ksm7100Benchmarks::TimePerCall;

// Two bisections of 14 trials, each trial waiting one dwell.
constexpr double kFloorNs = 28 * 1e6;

// The firmware's engine and the clock, common and analyzer groups on one client.
struct Firmware : Ksm7100Benchmarks::StreamingFirmware
{
    Firmware()
        : common(std::make_shared<Ksm7100FwCommonHandlers>(context)),
          analyzers(std::make_shared<Ksm7100FwAnalyzerHandlers>(context))
    {
    }

    std::shared_ptr<Ksm7100FwCommonHandlers> common;
    std::shared_ptr<Ksm7100FwAnalyzerHandlers> analyzers;
};

void ThresholdSearch(benchmark::State& state)
{
    Firmware firmware;
    const double ns = TimePerCall(state, [&] { benchmark::DoNotOptimize(firmware.Transact("ANA0:THR:AUTO?")); });
    if (firmware.Transact("SYST:ERR?") != "0,\"No Error\"\n")
        state.SkipWithError("the search failed");
    state.counters["per_floor"] = ns / kFloorNs;
}
BENCHMARK(ThresholdSearch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Ksm7100Benchmarks::RunOnSimulatedInstrument(argc, argv, "ksm7100-threshold-bench");
}
