#pragma once

#include "common/UniqueIdRegistry.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwHandlerContext.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/HardwareMutex.h"
#include "firmware/services/InstrumentDisplay.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "firmware/services/SourceManager.h"
#include "ksm7100lib/board/Display.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiRequestParser.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ksm7100Benchmarks
{

// The nanoseconds that the benchmark's iterations of the body take together.
template <typename Body>
double ElapsedNanoseconds(benchmark::State& state, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// The wall time per iteration of the body, in nanoseconds.
template <typename Body>
double TimePerCall(benchmark::State& state, Body body)
{
    const double elapsed = ElapsedNanoseconds(state, body);
    return state.iterations() ? elapsed / double(state.iterations()) : 0;
}

// The firmware's instrument and its clock group on a dispatcher of its own (in the
// context), the clock programmed and locked; the groups that need the clock check are
// made with the context.
struct ClockedFirmware
{
    ClockedFirmware()
        : instrument(std::make_shared<VeltraneKsm7100::Ksm7100>()),
          display(std::make_shared<VeltraneKsm7100::InstrumentDisplay>(instrument->Get<VeltraneKsm7100::Display>())),
          events(std::make_shared<VeltraneKsm7100::EventManager>(instrument)),
          context {instrument,
                   std::make_shared<VeltraneInstrument::ScpiDispatcher>(),
                   events,
                   std::make_shared<VeltraneKsm7100::SourceManager>(instrument, events),
                   display,
                   std::make_shared<VeltraneKsm7100::Ksm7100FwBackgroundTasks>(instrument, display),
                   VeltraneKsm7100::HardwareMutex},
          clock(std::make_shared<VeltraneKsm7100::Ksm7100FwClockHandlers>(context))
    {
        const std::lock_guard<std::recursive_mutex> lock(VeltraneKsm7100::HardwareMutex);
        instrument->Get<VeltraneKsm7100::ClockModule>()->Apply();
    }

    std::shared_ptr<VeltraneKsm7100::Ksm7100> instrument;
    std::shared_ptr<VeltraneKsm7100::InstrumentDisplay> display;
    std::shared_ptr<VeltraneKsm7100::EventManager> events;
    VeltraneKsm7100::Ksm7100FwHandlerContext context;
    std::shared_ptr<VeltraneKsm7100::Ksm7100FwClockHandlers> clock;
};

// The ClockedFirmware with one streaming client in front of its engine: what the
// client writes goes to the parser, what the dispatcher answers to the formatter.
struct StreamingFirmware : ClockedFirmware
{
    StreamingFirmware()
        : requests(std::make_shared<VeltraneInstrument::ScpiRequestDataScheduler>()),
          responses(std::make_shared<VeltraneInstrument::ScpiResponseDataScheduler>()),
          parser(std::make_shared<VeltraneInstrument::ScpiRequestParser>(requests)),
          formatter(std::make_shared<VeltraneInstrument::ScpiResponseFormatter>(responses)),
          source(VeltraneInstrument::UniqueIdRegistry::GetInstance().Allocate())
    {
        context.dispatcher->m_StopAfterTransaction = true;
        requests->SetStreaming(source, true);
        parser->SetConnectionId(source);
        formatter->SetConnectionId(source);
        formatter->EnableTerminator('\n');
    }

    // The answer waiting at the formatter, up to the end of its message (waiting up to
    // `timeoutMs` for each part; set commands answer nothing).
    std::string ReadAnswer(int timeoutMs)
    {
        std::string answer;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && formatter->Read(chunk, timeoutMs, endOfMessage))
            answer.append(chunk->begin(), chunk->end());
        return answer;
    }

    // Sends one message (a line feed is added), runs the dispatcher over it and returns
    // the answer.
    std::string Transact(const std::string& message, int timeoutMs = 20)
    {
        const std::string line = message + "\n";
        const std::vector<char> bytes(line.begin(), line.end());
        parser->Write(bytes, bytes.size());
        context.dispatcher->Run(requests, responses);
        return ReadAnswer(timeoutMs);
    }

    std::shared_ptr<VeltraneInstrument::ScpiRequestDataScheduler> requests;
    std::shared_ptr<VeltraneInstrument::ScpiResponseDataScheduler> responses;
    std::shared_ptr<VeltraneInstrument::ScpiRequestParser> parser;
    std::shared_ptr<VeltraneInstrument::ScpiResponseFormatter> formatter;
    int source;
};

// The benchmarks of the command line on a simulated instrument of the run's own, in a
// temporary directory named after the prefix and removed at the end: the body of a
// benchmark program's main.
inline int RunOnSimulatedInstrument(int argc, char** argv, const std::string& prefix)
{
    benchmark::Initialize(&argc, argv);
    std::string directory = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(directory.data()))
    {
        std::cerr << "cannot create the simulated instrument's directory\n";
        return 1;
    }
    setenv("KSM7100_SIMULATION", directory.c_str(), 1);
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(directory);
    return 0;
}

} // namespace Ksm7100Benchmarks
