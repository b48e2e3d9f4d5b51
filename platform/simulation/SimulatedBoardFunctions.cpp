#include "simulation/SimulatedBoardFunctions.h"

#include "simulation/SimulatedCentralFpga.h"
#include "simulation/SimulationDescription.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace VeltraneSimulation
{

namespace
{

// The section's value of the key, or the fallback when it is missing or of another type.
template <typename T>
T Setting(const nlohmann::json& section, const char* key, const T& fallback)
{
    if (!section.is_object() || !section.contains(key))
        return fallback;
    try
    {
        return section.at(key).get<T>();
    }
    catch (const nlohmann::json::exception&)
    {
        return fallback;
    }
}

constexpr unsigned kSamplers = 4;
constexpr unsigned kSamplerInputsRegister = 12;
constexpr unsigned kGeneratorModeRegister = 1006;
constexpr uint32_t kGeneratorMode1 = 0b01;
// The NRZ sampling clock and window (written range 2000).
constexpr unsigned kWindowLateRegister = 2000;   // window positions 48-79, position p at bit 79 - p
constexpr unsigned kWindowMiddleRegister = 2001; // positions 16-47 at bit 47 - p
constexpr unsigned kNrzClockRegister = 2002;     // positions 0-15 at bit 15 - p; exponent 16-20, double 21
constexpr unsigned kSamplerModeRegister = 2003;  // bit 12 + s: sampler s in PWM mode
constexpr double kSampleClock = 3e8;
constexpr double kRateTolerance = 0.05;

// The share of bits of one value in error: Gaussian noise of `noise` volts rms
// against a level `distance` volts on the right side of the decision point.
double ErrorShare(double distance, double noise)
{
    if (noise > 0)
        return 0.5 * std::erfc(distance / (noise * std::sqrt(2.0)));
    return distance > 0 ? 0.0 : distance < 0 ? 1.0 : 0.5;
}

} // namespace

bool SimulatedBoardFunctions::SamplerIsNrzAt(const SimulatedCentralFpga& fpga, unsigned sampler, double rate)
{
    if (fpga.WrittenRegister(kSamplerModeRegister) & (1u << (12 + sampler)))
        return false;
    const uint32_t clock = fpga.WrittenRegister(kNrzClockRegister);
    const uint32_t late = fpga.WrittenRegister(kWindowLateRegister);
    const uint32_t middle = fpga.WrittenRegister(kWindowMiddleRegister);
    std::vector<int> positions;
    for (int p = 0; p < 80; ++p)
    {
        const bool set = p < 16   ? (clock >> (15 - p)) & 1
                         : p < 48 ? (middle >> (47 - p)) & 1
                                  : (late >> (79 - p)) & 1;
        if (set)
            positions.push_back(p);
    }
    if (positions.size() < 2)
        return false;
    const double samplesPerBit =
        static_cast<double>(positions.back() - positions.front()) / static_cast<double>(positions.size() - 1);
    const bool doubleRate = (clock >> 21) & 1;
    const double sampleClock =
        doubleRate ? 2 * kSampleClock : std::ldexp(kSampleClock, -static_cast<int>((clock >> 16) & 0x1F));
    return std::abs(sampleClock / samplesPerBit - rate) <= kRateTolerance * rate;
}

SimulatedErrorCounter::Arrival SimulatedBoardFunctions::CounterArrival(SimulatedCentralFpga& fpga, unsigned source)
{
    if (source >= kSamplers)
        return {};
    const uint32_t field = (fpga.WrittenRegister(kSamplerInputsRegister) >> (4 * source)) & 0xF;
    if (field == 0)
        return {};
    const unsigned input = field - 1;
    const unsigned slot = input / 2;
    SimulatedAnalyzerModule* analyzer = fpga.AnalyzerModule(slot);
    const double rate = fpga.ModuleClock();
    if (analyzer == nullptr || !fpga.IsSlotEnabled(slot) || !analyzer->IsLinkSetUp() ||
        !fpga.IsSlotLinkEnabled(slot) || !(rate > 0))
        return {};

    const SimulatedFrontEndSignals::Received received = fpga.FrontEnd().Receive(input);
    const double decisionPoint = received.differential ? 0.0 : received.threshold;
    const auto distance = [&](const SimulatedFrontEndSignals::Legs& legs) {
        return (received.differential ? legs.p - legs.n : legs.p) - decisionPoint;
    };
    const double zero = distance(received.zero);
    const double one = distance(received.one);
    SimulatedErrorCounter::Arrival arrival;
    if (zero == 0 && one == 0)
    {
        arrival.bitRate = rate;
        return arrival;
    }
    if (!received.toggles)
        return {};
    arrival.bitRate = rate * (1 - std::clamp(received.dropout, 0.0, 1.0));
    const bool generatorMode = received.source == SimulatedFrontEndSignals::Source::kSequencerChannel &&
                               ((fpga.WrittenRegister(kGeneratorModeRegister) >> (2 * received.fpgaOutput)) & 3) ==
                                   kGeneratorMode1;
    arrival.aligned = generatorMode && SamplerIsNrzAt(fpga, source, rate);
    arrival.windowErrorShare = (ErrorShare(one, received.noise) + ErrorShare(-zero, received.noise)) / 2;
    return arrival;
}

std::string SimulatedBoardFunctions::DisplayTextPath(const std::string& root)
{
    return root + "/state/display.txt";
}

std::string SimulatedBoardFunctions::LanResetButtonPath(const std::string& root)
{
    return root + "/control/lan-reset-button";
}

nlohmann::json SimulatedBoardFunctions::DefaultDescription()
{
    const SimulatedErrorCounter::Settings counter;
    const SimulatedMemoryTester::Settings memory;
    return {
        {"display",
         {{"busyPolls", SimulatedDisplayController::kDefaultBusyPolls},
          {"clearBusyPolls", SimulatedDisplayController::kDefaultClearBusyPolls}}},
        {"errorCounter",
         {{"receiving", counter.receiving},
          {"bitsPerLatch", counter.bitsPerLatch},
          {"period", counter.period},
          {"windowStart", counter.windowStart},
          {"windowLength", counter.windowLength},
          {"errorRatio", counter.errorRatio},
          {"neverLocks", counter.neverLocks}}},
        {"memoryTest", {{"bitsPerWrite", memory.bitsPerWrite}, {"failingMemories", memory.failingMemories}}},
    };
}

void SimulatedBoardFunctions::SetDirectory(const std::string& root)
{
    m_Root = root;
    m_Display.SetTextFile(root.empty() ? "" : DisplayTextPath(root));
}

void SimulatedBoardFunctions::Configure(const HardwareConfiguration& configuration)
{
    m_ConfigwareRevision = configuration.configwareRevision;
    if (!m_Root.empty())
        ApplySettings(SimulationDescription(m_Root).Load());
}

void SimulatedBoardFunctions::ApplySettings(const nlohmann::json& description)
{
    const nlohmann::json defaults = DefaultDescription();
    const auto section = [&](const char* name) {
        return description.contains(name) && description[name].is_object() ? description[name] : defaults[name];
    };
    const nlohmann::json display = section("display");
    m_Display.SetTiming(Setting(display, "busyPolls", SimulatedDisplayController::kDefaultBusyPolls),
                        Setting(display, "clearBusyPolls", SimulatedDisplayController::kDefaultClearBusyPolls));

    const nlohmann::json counter = section("errorCounter");
    SimulatedErrorCounter::Settings counterSettings;
    counterSettings.receiving = Setting(counter, "receiving", counterSettings.receiving);
    counterSettings.bitsPerLatch = Setting(counter, "bitsPerLatch", counterSettings.bitsPerLatch);
    counterSettings.period = Setting(counter, "period", counterSettings.period);
    counterSettings.windowStart = Setting(counter, "windowStart", counterSettings.windowStart);
    counterSettings.windowLength = Setting(counter, "windowLength", counterSettings.windowLength);
    counterSettings.errorRatio = Setting(counter, "errorRatio", counterSettings.errorRatio);
    counterSettings.neverLocks = Setting(counter, "neverLocks", counterSettings.neverLocks);
    m_ErrorCounter.Configure(counterSettings);

    const nlohmann::json memory = section("memoryTest");
    SimulatedMemoryTester::Settings memorySettings;
    memorySettings.bitsPerWrite = Setting(memory, "bitsPerWrite", memorySettings.bitsPerWrite);
    memorySettings.failingMemories = Setting(memory, "failingMemories", memorySettings.failingMemories);
    m_MemoryTester.Configure(memorySettings);
}

void SimulatedBoardFunctions::Reset()
{
    m_ErrorCounter.Reset();
    m_MemoryTester.Reset();
    m_EventPulses = 0;
    m_EngineEventStates = 0;
}

void SimulatedBoardFunctions::WriteRegister(unsigned reg, uint32_t value, SimulatedCentralFpga& fpga)
{
    switch (reg)
    {
    case 3: m_EventPulses |= value; break;
    case 11:
        m_ErrorCounter.WriteControl(value, [&fpga](unsigned source) { return CounterArrival(fpga, source); });
        break;
    case 13: m_Display.Write(value); break;
    case 35: m_MemoryTester.WriteControl(value); break;
    default: break;
    }
}

bool SimulatedBoardFunctions::IsLanResetPressed() const
{
    if (m_LanResetPressed)
        return true;
    std::error_code error;
    return !m_Root.empty() && std::filesystem::exists(LanResetButtonPath(m_Root), error);
}

std::optional<uint32_t> SimulatedBoardFunctions::ReadRegister(unsigned reg, uint32_t stored)
{
    switch (reg)
    {
    case 1: return stored | (IsLanResetPressed() ? 1u : 0u);
    case 2:
    {
        // A software-triggered event is a pulse: its state is seen once.
        const uint32_t states = stored | m_EventStates | m_EngineEventStates | m_EventPulses;
        m_EventPulses = 0;
        return states;
    }
    case 10:
    case 11:
    case 12:
        if (IsMemoryTestConfigware())
            return m_MemoryTester.ReadRegister(reg);
        return m_ErrorCounter.ReadRegister(reg);
    default: return std::nullopt;
    }
}

} // namespace VeltraneSimulation
