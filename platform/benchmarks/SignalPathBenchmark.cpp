// The simulated signal path's catch-up against a memcpy of the same number of bits: a
// repeating 64-bit pattern played on one channel, through a cabled input's comparator
// and an NRZ sampler into a recorder writing its ring, 1 Mbit a round.
#include "simulation/SimulatedCaptureUnits.h"
#include "simulation/SimulatedPatternEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

using VeltraneSimulation::SimulatedCaptureUnits;
using VeltraneSimulation::SimulatedPatternEngine;

constexpr uint64_t kBits = 1 << 20;

void CatchUp(benchmark::State& state)
{
    SimulatedPatternEngine engine;
    SimulatedPatternEngine::Settings settings;
    settings.startCycles = 0;
    engine.Configure(settings, std::nullopt);
    const uint32_t pattern[] = {0x3DCA5A13, 0x0F1E2D3C};
    engine.WritePattern(0, 1, pattern, 2);
    engine.WriteSequenceEntry(0, 63u << 24, 1u << 29);         // PLAY 64 bits of word 0
    engine.WriteSequenceEntry(1, 0, 4u << 29);                 // GOTO 0
    engine.WriteRegister(1, 1);

    SimulatedCaptureUnits capture;
    SimulatedCaptureUnits::Feed feed;
    feed.kind = SimulatedCaptureUnits::Feed::Kind::kChannel;
    capture.SetFeed(0, feed);
    capture.SetDataRate(10e6);
    capture.WriteRegister(2000, 1u << 31 | 1u << 24 | 1u << 16 | 1u << 9 | 1u << 1); // NRZ at 10 Mbit/s
    capture.WriteRegister(2001, 1u << 29 | 1u << 22 | 1u << 14 | 1u << 7);
    capture.WriteRegister(2002, 2u << 16 | 1u << 5);
    capture.WriteRegister(12, 1);        // input 0 into sampler 0
    capture.WriteRegister(18, 1u << 31); // an event that never comes: the ring is written on
    capture.WriteRegister(16, 1);        // start, no pre-trigger words
    if (!capture.SamplerInStep(0))
        state.SkipWithError("the sampler is not set for the data rate");

    SimulatedPatternEngine::Output output;
    for (auto _ : state)
    {
        for (uint64_t done = 0; done < kBits; done += SimulatedPatternEngine::Output::kBits)
        {
            capture.Request(output);
            engine.Run(SimulatedPatternEngine::Output::kBits, output);
            capture.Advance(output, SimulatedPatternEngine::Output::kBits);
        }
        benchmark::DoNotOptimize(capture.RecorderMemory(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBits / 8);
    state.counters["bits_per_second"] =
        benchmark::Counter(static_cast<double>(kBits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(CatchUp)->Unit(benchmark::kMicrosecond);

void Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(kBits / 8, 0x5A);
    std::vector<uint8_t> to(kBits / 8);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBits / 8);
    state.counters["bits_per_second"] =
        benchmark::Counter(static_cast<double>(kBits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
