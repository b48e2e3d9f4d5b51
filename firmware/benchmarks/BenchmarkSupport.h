#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace Ksm7100Benchmark
{

// The wall time per iteration of the state's loop running the body, in nanoseconds.
template <typename Body>
double TimePerCall(benchmark::State& state, Body body)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return state.iterations() ? elapsed.count() / double(state.iterations()) : 0;
}

// The benchmarks of the program on a simulated instrument of the run's own, in a
// temporary directory named after `name` and removed at the end.
inline int RunOnOwnInstrument(int argc, char** argv, const std::string& name)
{
    benchmark::Initialize(&argc, argv);
    std::string directory = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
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

} // namespace Ksm7100Benchmark
