#pragma once

#include "common/IpQuery.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneKsm7100
{

class ITemperatureSensor;
class InstrumentDisplay;
class Ksm7100;
class LanResetButton;

// The work of the main thread once the service runs. Every 100 ms: the LAN-reset
// button (a press writes and applies the default network configuration), the display
// text manager's timing and the bit-error counter's sample. At least every 1300 ms
// the network address on display line 1 (alternating when both LAN interfaces have
// one) and, by display mode, a module temperature or the memory-test state on line 0.
//
// Every step takes the HardwareMutex for its own short access to the instrument or the
// display; network queries and commands run without it. The display mode is set by the
// dispatcher thread and read by the main thread without the mutex.
class Ksm7100FwBackgroundTasks
{
public:
    enum DisplayMode : int32_t
    {
        Default = 0,
        Custom = 1,
        Temperature = 2,
        MemoryTest = 3
    };

    // Takes the LAN-reset button, builds the temperature sensor list and shows the
    // default display; a failure (no FPGA board, no button) leaves as an exception.
    // The address and mode refresh and the cycle pause run on the WaitClock.
    Ksm7100FwBackgroundTasks(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<InstrumentDisplay> display);
    virtual ~Ksm7100FwBackgroundTasks();

    Ksm7100FwBackgroundTasks(const Ksm7100FwBackgroundTasks&) = delete;
    Ksm7100FwBackgroundTasks& operator=(const Ksm7100FwBackgroundTasks&) = delete;

    // The display modes the diagnostic display command selects.
    void SelectDefaultMode();
    void SelectTemperatureMode();
    void ShowCustomText(const std::string& text);
    // InvalidOperationException "Memory tests are not supported by this firmware"
    // without a memory tester.
    void StartMemoryTestDisplay();
    DisplayMode GetDisplayMode() const;

    // "KSM-7100" on line 0, an empty line 1, Default mode (after an instrument reset).
    void ResetDisplay();

    // StartMemoryTests, then RunOnce every 100 ms; never returns.
    void Run();
    // With a memory tester: every memory's test enabled and MemoryTest mode.
    void StartMemoryTests();
    // One cycle: the LAN-reset button, the display, the bit-error figures. Each task
    // logs its own failure and the cycle goes on.
    void RunOnce();

private:
    void HandleLanReset();
    void ShowLanReset();
    void UpdateDisplay();
    void ShowIpAddress();
    void ShowTemperature();
    void ShowMemoryTestStatus();
    void UpdateBer();
    void BuildTemperatureSensorList();
    void ShowDefault();
    void SetLine(unsigned int line, const std::string& text);

    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::atomic<int32_t> m_DisplayMode {Default};
    std::chrono::steady_clock::time_point m_LastInfoUpdate {};
    std::shared_ptr<LanResetButton> m_LanResetButton;
    VeltraneInstrument::IpQuery m_IpQuery;
    int32_t m_IpIndex = 0;
    uint32_t m_TemperatureIndex = 0;
    std::vector<std::pair<std::shared_ptr<ITemperatureSensor>, std::string>> m_TemperatureSensors;
};

} // namespace VeltraneKsm7100
