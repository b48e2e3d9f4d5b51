// The clock check that every hardware-touching command runs first,
// Ksm7100FwClockHandlers::CheckClockRunning on a running simulated clock, beside its
// floor measured in the same run: one CentralFpga::ReadStatus, a single register read.
// ClockCheck reports its time per call as a ratio to the floor's
// ("per_read_status"). Run: bash firmware/benchmarks/run.sh (see firmware/README.md).
#include "EventManager.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "ScpiDispatcher.h"
#include "SourceManager.h"
#include "clock/ClockModule.h"
#include "hardware/CentralFpga.h"
#include "hardware/EpcqAccess.h"
#include "hardware/EpcqProgrammer.h"
#include "hardware/IoAccess.h"
#include "ksm7100/Ksm7100.h"

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

namespace
{

using namespace VeltraneKsm7100;
using Ksm7100Benchmark::TimePerCall;

// Nanoseconds per ReadStatus in this run (FloorReadStatus runs first).
double g_ReadStatusNs = 0;

// The firmware's instrument and its clock group, the clock programmed and locked.
struct Firmware
{
    Firmware()
        : instrument(std::make_shared<Ksm7100>()),
          display(std::make_shared<InstrumentDisplay>(instrument->GetDisplay())),
          events(std::make_shared<EventManager>(instrument)),
          context {instrument,
                   std::make_shared<VeltraneInstrument::ScpiDispatcher>(),
                   events,
                   std::make_shared<SourceManager>(instrument, events),
                   display,
                   std::make_shared<Ksm7100FwBackgroundTasks>(instrument, display),
                   HardwareMutex},
          clock(std::make_shared<Ksm7100FwClockHandlers>(context))
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        instrument->GetClockModule()->Apply();
    }

    std::shared_ptr<Ksm7100> instrument;
    std::shared_ptr<InstrumentDisplay> display;
    std::shared_ptr<EventManager> events;
    Ksm7100FwHandlerContext context;
    std::shared_ptr<Ksm7100FwClockHandlers> clock;
};

Firmware& TheFirmware()
{
    static Firmware firmware;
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
    Firmware& firmware = TheFirmware();
    if (!firmware.instrument->GetClockModule()->IsLocked())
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
    return Ksm7100Benchmark::RunOnOwnInstrument(argc, argv, "ksm7100-clock-bench");
}
