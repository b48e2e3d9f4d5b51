// RECorder0:DOWNload? BLOCkdata of a full recorder area (2 MiB) through the SCPI engine
// (parser, request scheduler, dispatcher, recorder group, response scheduler,
// formatter) from the simulated recorder memory, beside its floor measured in the same
// run: a memcpy of 2 MiB. Download reports its time per read-out as a ratio to the
// floor's ("per_memcpy"). Run: bash firmware/benchmarks/run.sh (see firmware/README.md).
#include "firmware/handlers/Ksm7100FwRecorderHandlers.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "SimulatedInstrumentBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;

constexpr std::size_t kAreaBytes = 2 * 1024 * 1024;
double g_MemcpyNs = 0;

template <typename Body>
double TimePerCall(benchmark::State& state, Body body)
{
    const double elapsed = Ksm7100Benchmarks::ElapsedNanoseconds(state, body);
    return state.iterations() ? elapsed / double(state.iterations()) : 0;
}

// The firmware's engine with the clock and recorder groups; recorder 0 holds a
// finished capture of its whole area.
struct Engine : Ksm7100Benchmarks::StreamingFirmware
{
    Engine()
        : recorders(std::make_shared<Ksm7100FwRecorderHandlers>(context))
    {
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
        std::thread runner([this] { context.dispatcher->Run(requests, responses); });
        std::size_t size = 0;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && formatter->Read(chunk, 1000, endOfMessage))
            size += chunk->size();
        runner.join();
        return size;
    }

    std::shared_ptr<Ksm7100FwRecorderHandlers> recorders;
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

int main(int argc, char** argv)
{
    return Ksm7100Benchmarks::RunOnSimulatedInstrument(argc, argv, "ksm7100-recorder-bench");
}
