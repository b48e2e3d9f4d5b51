/*
 * Routes register accesses of the central FPGA to three small models (display, bit-error counter,
 * memory tester) and works out the button and event bits itself. Settings travel from the
 * description through Configure to ApplySettings, which falls back to a default value by value.
 * SetDirectory has to come before Configure, since without a root no description is read. Writes
 * to registers without a case have no effect here, and reads of them give no value. Read registers
 * 10 to 12 are shared: the configware revision decides which model answers.
 */
#include "simulation/SimulatedBoardFunctions.h"

#include "simulation/DescriptionReader.h"
#include "simulation/SimulationDescription.h"

#include <algorithm>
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
    return DescriptionReader::Value<T>(section, key, fallback);
}

} // namespace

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
    // Built from the models' own default settings, so these sections and the fallbacks in
    // ApplySettings come from one place.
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
          {"neverLocks", counter.neverLocks},
          {"channel", counter.channel}}},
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
    // Falls back by section first: a missing section, or one that is not an object, is replaced
    // whole by its default, so the key lookups below run on an object either way.
    const auto section = [&](const char* name) {
        return description.contains(name) && description[name].is_object() ? description[name] : defaults[name];
    };
    const nlohmann::json display = section("display");
    m_Display.SetTiming(Setting(display, "busyPolls", SimulatedDisplayController::kDefaultBusyPolls),
                        Setting(display, "clearBusyPolls", SimulatedDisplayController::kDefaultClearBusyPolls));

    const nlohmann::json counter = section("errorCounter");
    // Starts from the defaults, so a key left out resets that setting instead of keeping the value
    // of an earlier Configure.
    SimulatedErrorCounter::Settings counterSettings;
    counterSettings.receiving = Setting(counter, "receiving", counterSettings.receiving);
    counterSettings.bitsPerLatch = Setting(counter, "bitsPerLatch", counterSettings.bitsPerLatch);
    counterSettings.period = Setting(counter, "period", counterSettings.period);
    counterSettings.windowStart = Setting(counter, "windowStart", counterSettings.windowStart);
    counterSettings.windowLength = Setting(counter, "windowLength", counterSettings.windowLength);
    counterSettings.errorRatio = Setting(counter, "errorRatio", counterSettings.errorRatio);
    counterSettings.neverLocks = Setting(counter, "neverLocks", counterSettings.neverLocks);
    counterSettings.channel = Setting(counter, "channel", counterSettings.channel);
    m_ErrorCounter.Configure(counterSettings);

    const nlohmann::json memory = section("memoryTest");
    SimulatedMemoryTester::Settings memorySettings;
    memorySettings.bitsPerWrite = Setting(memory, "bitsPerWrite", memorySettings.bitsPerWrite);
    memorySettings.failingMemories = Setting(memory, "failingMemories", memorySettings.failingMemories);
    m_MemoryTester.Configure(memorySettings);
}

void SimulatedBoardFunctions::Reset()
{
    // The display, the settings, the pressed button and m_EventStates stay as they are; just the
    // counts and the FPGA's own event bits go.
    m_ErrorCounter.Reset();
    m_MemoryTester.Reset();
    m_EventPulses = 0;
    m_EngineEventStates = 0;
}

void SimulatedBoardFunctions::WriteRegister(unsigned reg, uint32_t value)
{
    switch (reg)
    {
    // Pulses gather until register 2 is read: writes of 1 and then 4 give 5 in one read.
    case 3: m_EventPulses |= value; break;
    case 11: m_ErrorCounter.WriteControl(value); break;
    case 13: m_Display.Write(value); break;
    case 35: m_MemoryTester.WriteControl(value); break;
    default: break;
    }
}

bool SimulatedBoardFunctions::IsLanResetPressed() const
{
    if (m_LanResetPressed)
        return true;
    // The error_code form of exists does not throw, so a file system error reads as a button not
    // pressed.
    std::error_code error;
    return !m_Root.empty() && std::filesystem::exists(LanResetButtonPath(m_Root), error);
}

std::optional<uint32_t> SimulatedBoardFunctions::ReadRegister(unsigned reg, uint32_t stored)
{
    switch (reg)
    {
    // The button can only set bit 0; a 1 already stored there stays.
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
