// RECorder0:DOWNload? BLOCkdata of a full recorder area (2 MiB) through the SCPI engine
// (parser, request scheduler, dispatcher, recorder group, response scheduler,
// formatter) from the simulated recorder memory, beside its floor measured in the same
// run: a memcpy of 2 MiB. Download reports its time per read-out as a ratio to the
// floor's ("per_memcpy"). Run: bash firmware/benchmarks/run.sh (see firmware/README.md).
#include "EventManager.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "Ksm7100FwRecorderHandlers.h"
#include "ScpiDispatcher.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "SourceManager.h"
#include "UniqueIdRegistry.h"
#include "clock/ClockModule.h"
#include "ksm7100/Ksm7100.h"
#include "simulation/SimulatedPlatform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAreaBytes = 2 * 1024 * 1024;
double g_MemcpyNs = 0;

template <typename Body>
double TimePerCall(benchmark::State& state, Body body)
{
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return state.iterations() ? elapsed.count() / double(state.iterations()) : 0;
}

// The firmware's engine with the clock and recorder groups; recorder 0 holds a
// finished capture of its whole area.
struct Engine
{
    Engine()
        : instrument(std::make_shared<Ksm7100>()),
          display(std::make_shared<InstrumentDisplay>(instrument->GetDisplay())),
          events(std::make_shared<EventManager>(instrument)),
          requests(std::make_shared<ScpiRequestDataScheduler>()),
          responses(std::make_shared<ScpiResponseDataScheduler>()),
          dispatcher(std::make_shared<ScpiDispatcher>()),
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
        recorders = std::make_shared<Ksm7100FwRecorderHandlers>(context);
        dispatcher->m_StopAfterTransaction = true;
        source = UniqueIdRegistry::GetInstance().Allocate();
        requests->SetStreaming(source, true);
        parser->SetConnectionId(source);
        formatter->SetConnectionId(source);
        formatter->EnableTerminator('\n');
        {
            const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
            instrument->GetClockModule()->Apply();
        }
        Transact("RECorder0:SOURce \"ANALYZER0\";:RECorder0:RUN 0," + std::to_string((0x80000 - 1) * 32));
        auto& capture = VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().Capture();
        for (uint32_t w = 0; w < 0x80000; ++w)
            capture.SetRecorderMemory(w, w * 2654435761u);
        capture.SetRecorderStatus(0, 4, 0, 0);
    }

    // One message, the dispatcher on a thread of its own while this one reads.
    std::size_t Transact(const std::string& message)
    {
        const std::string line = message + "\n";
        const std::vector<char> bytes(line.begin(), line.end());
        parser->Write(bytes, bytes.size());
        std::thread runner([this] { dispatcher->Run(requests, responses); });
        std::size_t size = 0;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && formatter->Read(chunk, 1000, endOfMessage))
            size += chunk->size();
        runner.join();
        return size;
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
    std::shared_ptr<Ksm7100FwRecorderHandlers> recorders;
    int source = 0;
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void FloorMemcpy(benchmark::State& state)
{
    TheEngine();
    std::vector<uint8_t> from(kAreaBytes, 0x5A);
    std::vector<uint8_t> to(kAreaBytes);
    g_MemcpyNs = TimePerCall(state, [&] {
        std::memcpy(to.data(), from.data(), kAreaBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(FloorMemcpy);

void Download(benchmark::State& state)
{
    Engine& engine = TheEngine();
    std::size_t size = 0;
    const double ns = TimePerCall(state, [&] { size = engine.Transact("RECorder0:DOWNload? BLOCkdata"); });
    // "#72097152", the data and the line end.
    if (size != 9 + kAreaBytes + 1)
        state.SkipWithError("the read-out did not arrive whole");
    if (g_MemcpyNs > 0)
        state.counters["per_memcpy"] = ns / g_MemcpyNs;
}
BENCHMARK(Download)->Unit(benchmark::kMillisecond);

} // namespace

// A simulated instrument of the run's own in a temporary directory, removed at the end.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string directory = (std::filesystem::temp_directory_path() / "ksm7100-recorder-bench-XXXXXX").string();
    if (!mkdtemp(directory.data()))
    {
        std::cerr << "cannot create the simulated instrument's directory\n";
        return 1;
    }
    setenv("KSM7100_SIMULATION", directory.c_str(), 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(directory);
    return 0;
}
