// The clock check that every hardware-touching command runs first,
// Ksm7100FwClockHandlers::CheckClockRunning on a running simulated clock, beside its
// floor measured in the same run: one CentralFpga::ReadStatus, a single register read.
// ClockCheck reports its time per call as a ratio to the floor's
// ("per_read_status"). Run: bash firmware/benchmarks/run.sh (see firmware/README.md).
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/hardware/EpcqAccess.h"
#include "ksm7100lib/hardware/EpcqProgrammer.h"
#include "ksm7100lib/hardware/IoAccess.h"
#include "SimulatedInstrumentBenchmarks.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using namespace VeltraneKsm7100;
using Ksm7100Benchmarks::ClockedFirmware;
using Ksm7100Benchmarks::TimePerCall;

// Nanoseconds per ReadStatus in this run (FloorReadStatus runs first).
double g_ReadStatusNs = 0;

ClockedFirmware& TheFirmware()
{
    static ClockedFirmware firmware;
    return firmware;
}

void FloorReadStatus(benchmark::State& state)
{
    TheFirmware();
    const auto io = std::make_shared<IoAccess>();
    CentralFpga fpga(io, std::make_shared<EpcqProgrammer>(std::make_shared<EpcqAccess>(io)), true);
    g_ReadStatusNs = TimePerCall(state, [&] { benchmark::DoNotOptimize(fpga.ReadStatus()); });
}
BENCHMARK(FloorReadStatus);

void ClockCheck(benchmark::State& state)
{
    ClockedFirmware& firmware = TheFirmware();
    if (!firmware.instrument->Get<ClockModule>()->IsLocked())
    {
        state.SkipWithError("the simulated clock does not lock");
        return;
    }
    const double ns = TimePerCall(state, [&] { firmware.clock->CheckClockRunning(); });
    if (g_ReadStatusNs > 0)
        state.counters["per_read_status"] = ns / g_ReadStatusNs;
}
BENCHMARK(ClockCheck);

} // namespace

int main(int argc, char** argv)
{
    return Ksm7100Benchmarks::RunOnSimulatedInstrument(argc, argv, "ksm7100-clock-bench");
}
