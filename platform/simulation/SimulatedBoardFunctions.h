#pragma once

#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedDisplayController.h"
#include "simulation/SimulatedErrorCounter.h"
#include "simulation/SimulatedMemoryTester.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace VeltraneSimulation
{

// The FPGA board's functions beside the word protocol, as the central FPGA's
// registers reach them: the front-panel display (write register 13, ready in status
// flag bit 1), the LAN-reset button (read register 1 bit 0), the event states (read
// register 2: software-triggered events of write register 3 show once), the
// bit-error counter (write 11, read 10 to 12) or, with the memory-test configware,
// the memory test (write 35, read 10 and 11). The routing registers need no model:
// the FPGA keeps what was written.
//
// With a directory, the display's visible text is kept in "<dir>/state/display.txt"
// and the button is pressed while "<dir>/control/lan-reset-button" exists; settings
// come from the description's "display", "errorCounter" and "memoryTest" sections.
//
// The bit-error counter counts what the FPGA's capture side compares of a sampler's
// stream (`SimulatedCaptureUnits::SetChecker`).
class SimulatedBoardFunctions
{
public:
    void SetDirectory(const std::string& root);
    // The configware and the settings of the description.
    void Configure(const HardwareConfiguration& configuration);
    // The FPGA restarted: counters and event states are gone; the display keeps its
    // text (it is not part of the FPGA).
    void Reset();

    void WriteRegister(unsigned reg, uint32_t value);
    // The value of a read register this model answers; `stored` is the FPGA's own
    // content of it. No value for the registers it does not answer.
    std::optional<uint32_t> ReadRegister(unsigned reg, uint32_t stored);
    bool PollDisplayReady() { return m_Display.PollReady(); }

    // Inspection and control for tests and tools.
    SimulatedDisplayController& Display() { return m_Display; }
    SimulatedErrorCounter& ErrorCounter() { return m_ErrorCounter; }
    SimulatedMemoryTester& MemoryTester() { return m_MemoryTester; }
    void SetLanResetPressed(bool pressed) { m_LanResetPressed = pressed; }
    bool IsLanResetPressed() const;
    // Event states that are set apart from the software triggers.
    void SetEventStates(uint32_t states) { m_EventStates = states; }
    uint32_t EventStates() const { return m_EventStates; }
    // The events that the pattern engine's triggers and detectors hold active.
    void SetEngineEventStates(uint32_t states) { m_EngineEventStates = states; }

    static std::string DisplayTextPath(const std::string& root);
    static std::string LanResetButtonPath(const std::string& root);
    // The description sections of this model with their defaults.
    static nlohmann::json DefaultDescription();

private:
    void ApplySettings(const nlohmann::json& description);
    bool IsMemoryTestConfigware() const { return m_ConfigwareRevision == 47; }

    std::string m_Root;
    uint32_t m_ConfigwareRevision = 48;
    SimulatedDisplayController m_Display;
    SimulatedErrorCounter m_ErrorCounter;
    SimulatedMemoryTester m_MemoryTester;
    bool m_LanResetPressed = false;
    uint32_t m_EventStates = 0;
    uint32_t m_EngineEventStates = 0;
    uint32_t m_EventPulses = 0;
};

} // namespace VeltraneSimulation
