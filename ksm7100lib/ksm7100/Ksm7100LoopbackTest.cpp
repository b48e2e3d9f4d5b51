#include "ksm7100/Ksm7100LoopbackTest.h"

#include "analyzer/AnalyzerInput.h"
#include "board/ErrorCounter.h"
#include "capture/NrzSamplerCommon.h"
#include "capture/PatternSampler.h"
#include "clock/ClockModule.h"
#include "generator/GeneratorOutput.h"
#include "ksm7100/Ksm7100.h"
#include "platform/WaitClock.h"
#include "sequencer/Sequencer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace VeltraneKsm7100
{

namespace
{

// The loopback test: a fixed 64-bit pattern at 100 MHz on sequencer channel 0, counted
// for 2.5 s at 0.5 V and for 1 s at 0.1 V swing into 50 ohm.
constexpr double kLoopbackDataRate = 1e8;
constexpr uint8_t kLoopbackPattern[] = {0xFF, 0x33, 0xAA, 0xCC, 0x37, 0x73, 0x99, 0xCC};
constexpr uint32_t kLoopbackChannel = 0;
constexpr unsigned int kLoopbackSampler = 0;
constexpr double kLoopbackAmplitude = 0.5;
constexpr double kLowSwingAmplitude = 0.1;
constexpr double kLoopbackLoad = 50;
constexpr auto kLoopbackCounting = std::chrono::milliseconds(2500);
constexpr auto kLowSwingCounting = std::chrono::milliseconds(1000);
constexpr double kLoopbackLeastBits = 2e8;
constexpr double kLowSwingLeastBits = 8e7;

std::string CountText(uint64_t count)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
    return text;
}

// Counts for the given time after zeroing the counters, then checks the bit count
// against its least value and that no bit was in error; false with a message for each
// check that fails.
bool CountPhase(ErrorCounter& counter, std::chrono::milliseconds counting, double leastBits,
                const std::string& expected, const std::string& suffix, std::vector<std::string>& messages)
{
    counter.ResetCounters();
    VeltraneInstrument::WaitClock::SleepFor(counting);
    uint64_t bits = 0;
    uint64_t errors = 0;
    counter.GetCounts(bits, errors);
    bool passed = true;
    if (static_cast<double>(bits) < leastBits)
    {
        messages.push_back("detected only " + CountText(bits) + " bits, expected around " + expected + suffix);
        passed = false;
    }
    if (errors != 0)
    {
        messages.push_back("detected " + CountText(errors) + " errors" + suffix);
        passed = false;
    }
    return passed;
}

} // namespace

bool Ksm7100LoopbackTest::Run(Ksm7100& instrument, unsigned int generatorOutput, unsigned int analyzerInput,
                              std::vector<std::string>& messages)
{
    const auto clock = instrument.Get<ClockModule>();
    const auto sequencer = instrument.Get<Sequencer>();
    const auto output = instrument.Get<GeneratorOutput>(generatorOutput);
    const auto input = instrument.Get<AnalyzerInput>(analyzerInput);
    const auto sampler = instrument.Get<PatternSampler>(kLoopbackSampler);
    const auto nrz = instrument.Get<NrzSamplerCommon>();
    const auto counter = instrument.Get<ErrorCounter>();

    // The clock runs at this rate after the reset already; nothing is applied.
    clock->SetDataRate(kLoopbackDataRate);
    sequencer->DownloadPattern("prbs", kLoopbackChannel, sizeof kLoopbackPattern, kLoopbackPattern);
    sequencer->Start();
    input->EnableTermination();
    input->SetDifferential();
    output->SetSequencerChannel(static_cast<int>(kLoopbackChannel));
    output->SetTerminatedLevels(0.0, kLoopbackAmplitude, 0.0, kLoopbackLoad);
    output->Enable();
    sampler->SetType(PatternSampler::kNrz);
    sampler->AssignInput(input->GetLocation());
    nrz->SetDataRate(kLoopbackDataRate);
    counter->SetSource(sampler->GetIndex());
    counter->Enable();
    if (!counter->Synchronize())
    {
        messages.push_back("unable to synchronize");
        return false;
    }

    bool passed = CountPhase(*counter, kLoopbackCounting, kLoopbackLeastBits, "250M", "", messages);
    output->SetTerminatedLevels(0.0, kLowSwingAmplitude, 0.0, kLoopbackLoad);
    if (!CountPhase(*counter, kLowSwingCounting, kLowSwingLeastBits, "100M", " at low swing", messages))
        passed = false;
    return passed;
}

} // namespace VeltraneKsm7100
