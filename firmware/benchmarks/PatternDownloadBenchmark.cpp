// Pattern download as a client sends it: SEQuencer:PATTern:DOWNload with a definite-
// length block through the real parser, request scheduler, dispatcher and handler into
// the simulated pattern memory, in this process. 32 MiB an iteration as sixteen blocks
// of a full bank (2 MiB - 4 bytes, "#72097148"), one pattern on channels 0..11 and then
// 0..3. Its floor, measured in the same run, is a memcpy of the same amount; PatternDownload
// reports its throughput as a ratio to the floor's ("of_memcpy").
// Run: bash firmware/benchmarks/run.sh pattern (see firmware/README.md).
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwSequencerHandlers.h"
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

constexpr std::size_t kBlockBytes = 0x200000 - 4;
constexpr unsigned kBlocks = 16;
constexpr unsigned kChannels = 12;
constexpr std::size_t kIterationBytes = kBlockBytes * kBlocks;

// Bytes a second of the memcpy floor in this run (FloorMemcpy runs first).
double g_MemcpyBytesPerSecond = 0;

// The elapsed seconds of the benchmark's iterations, each moving an iteration's bytes.
template <typename Body>
double Time(benchmark::State& state, Body body)
{
    const double elapsed = Ksm7100Benchmarks::ElapsedNanoseconds(state, body) * 1e-9;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kIterationBytes));
    return elapsed;
}

// The firmware's instrument with the common and sequencer groups and one streaming
// client in front of the engine.
struct Firmware : Ksm7100Benchmarks::StreamingFirmware
{
    Firmware()
        : common(std::make_shared<Ksm7100FwCommonHandlers>(context)),
          sequencer(std::make_shared<Ksm7100FwSequencerHandlers>(context))
    {
    }

    // The messages written by a thread of their own, as a connection does, while the
    // dispatcher runs their transactions one after the other.
    std::string Transact(const std::vector<std::vector<char>>& messages)
    {
        std::thread writer([&] {
            for (const std::vector<char>& message : messages)
                parser->Write(message, message.size());
        });
        for (std::size_t i = 0; i < messages.size(); ++i)
            context.dispatcher->Run(requests, responses);
        writer.join();
        return ReadAnswer(0);
    }

    std::shared_ptr<Ksm7100FwCommonHandlers> common;
    std::shared_ptr<Ksm7100FwSequencerHandlers> sequencer;
};

Firmware& TheFirmware()
{
    static Firmware firmware;
    return firmware;
}

std::vector<char> Message(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// The sixteen downloads of an iteration, and the query of the errors after them.
std::vector<std::vector<char>> Downloads()
{
    std::string data(kBlockBytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + 7);
    std::vector<std::vector<char>> messages;
    for (unsigned block = 0; block < kBlocks; ++block)
        messages.push_back(Message("SEQuencer:PATTern:DOWNload \"bench\"," + std::to_string(block % kChannels) +
                                   ",#7" + std::to_string(kBlockBytes) + data + "\n"));
    return messages;
}

void FloorMemcpy(benchmark::State& state)
{
    std::vector<char> from(kIterationBytes, 1);
    std::vector<char> to(kIterationBytes, 0);
    const double seconds = Time(state, [&] {
        std::memcpy(to.data(), from.data(), kIterationBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
    if (seconds > 0)
        g_MemcpyBytesPerSecond = double(state.iterations() * kIterationBytes) / seconds;
}
BENCHMARK(FloorMemcpy)->Unit(benchmark::kMillisecond);

void PatternDownload(benchmark::State& state)
{
    Firmware& firmware = TheFirmware();
    const std::vector<std::vector<char>> downloads = Downloads();
    const double seconds = Time(state, [&] { firmware.Transact(downloads); });
    const std::string error = firmware.Transact({Message("SYSTem:ERRor?\n")});
    if (error.rfind("0,", 0) != 0)
    {
        state.SkipWithError(("the download failed: " + error).c_str());
        return;
    }
    if (seconds > 0 && g_MemcpyBytesPerSecond > 0)
        state.counters["of_memcpy"] = double(state.iterations() * kIterationBytes) / seconds / g_MemcpyBytesPerSecond;
}
BENCHMARK(PatternDownload)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Ksm7100Benchmarks::RunOnSimulatedInstrument(argc, argv, "ksm7100-pattern-bench");
}
