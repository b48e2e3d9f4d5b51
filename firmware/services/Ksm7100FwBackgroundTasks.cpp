#include "Ksm7100FwBackgroundTasks.h"

#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "common/NetworkConfiguration.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "ksm7100lib/analyzer/AnalyzerModule.h"
#include "ksm7100lib/board/ErrorCounter.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/board/LanResetButton.h"
#include "ksm7100lib/board/MemoryTester.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/hardware/ITemperatureSensor.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/relay/RelayModule.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerModule.h"
#include "platform/WaitClock.h"

#include <cmath>

namespace VeltraneKsm7100
{

namespace Logger = VeltraneInstrument::Logger;

namespace
{

using Lock = std::lock_guard<std::recursive_mutex>;

// Slept after the work, so a cycle lasts this long plus the time its tasks take.
constexpr std::chrono::milliseconds kCyclePause {100};
// Compared once per cycle, so a refresh comes with the first cycle at or beyond this age.
constexpr long long kInfoRefreshMs = 1300;
// Memories are addressed as 0 to 5; the count is also the total shown in the status text.
constexpr unsigned int kMemoryCount = 6;
// A memory has finished its test once it compared this many bits.
constexpr uint64_t kMemoryTestBits = 67108864;

// Runs a task; a failure is logged with the task's text and dropped.
template <typename Task>
void Guarded(const char* failureText, Task task)
{
    // Catches everything, whatever its type, because an exception that got out would end the loop
    // in Run.
    try
    {
        task();
    }
    catch (...)
    {
        Logger::Error(failureText);
    }
}

} // namespace

Ksm7100FwBackgroundTasks::Ksm7100FwBackgroundTasks(std::shared_ptr<Ksm7100> instrument,
                                                   std::shared_ptr<InstrumentDisplay> display)
    : m_Instrument(std::move(instrument)), m_Display(std::move(display))
{
    {
        const Lock lock(HardwareMutex);
        m_LanResetButton = m_Instrument->Get<LanResetButton>();
    }
    BuildTemperatureSensorList();
    ShowDefault();
}

Ksm7100FwBackgroundTasks::~Ksm7100FwBackgroundTasks() = default;

void Ksm7100FwBackgroundTasks::SelectDefaultMode()
{
    m_DisplayMode = Default;
}

// The first reading appears with the next refresh, not immediately.
void Ksm7100FwBackgroundTasks::SelectTemperatureMode()
{
    m_DisplayMode = Temperature;
}

void Ksm7100FwBackgroundTasks::ShowCustomText(const std::string& text)
{
    m_DisplayMode = Custom;
    SetLine(0, text);
}

// Selects the display only; the tests themselves are enabled in StartMemoryTests. Without a tester
// the exception leaves the mode as it was.
void Ksm7100FwBackgroundTasks::StartMemoryTestDisplay()
{
    const Lock lock(HardwareMutex);
    if (!m_Instrument->Has<MemoryTester>())
        throw VeltraneInstrument::InvalidOperationException("Memory tests are not supported by this firmware");
    m_DisplayMode = MemoryTest;
}

Ksm7100FwBackgroundTasks::DisplayMode Ksm7100FwBackgroundTasks::GetDisplayMode() const
{
    return static_cast<DisplayMode>(m_DisplayMode.load());
}

void Ksm7100FwBackgroundTasks::ResetDisplay()
{
    ShowDefault();
}

void Ksm7100FwBackgroundTasks::Run()
{
    // Enabled once, ahead of the first cycle; the loop afterwards only reads the results.
    StartMemoryTests();
    for (;;)
    {
        RunOnce();
        VeltraneInstrument::WaitClock::SleepFor(kCyclePause);
    }
}

void Ksm7100FwBackgroundTasks::StartMemoryTests()
{
    Guarded("Failed to start memory tests", [this] {
        const Lock lock(HardwareMutex);
        if (!m_Instrument->Has<MemoryTester>())
            return;
        const std::shared_ptr<MemoryTester> tester = m_Instrument->Get<MemoryTester>();
        for (unsigned int memory = 0; memory < kMemoryCount; ++memory)
            tester->EnableTest(memory, true);
        // Set last: if enabling a memory throws, the display keeps its mode, though the memories
        // before it are already enabled.
        m_DisplayMode = MemoryTest;
    });
}

void Ksm7100FwBackgroundTasks::RunOnce()
{
    HandleLanReset();
    UpdateDisplay();
    UpdateBer();
}

// The button is read in every cycle: a press still held in the next cycle resets the
// network again.
void Ksm7100FwBackgroundTasks::HandleLanReset()
{
    // The query has its own handler, so a failed read is logged differently from a failed reset
    // and never counts as a press.
    bool pressed = false;
    try
    {
        const Lock lock(HardwareMutex);
        pressed = m_LanResetButton->IsPressed();
    }
    catch (...)
    {
        Logger::Error("Failed to query LAN reset request status");
        return;
    }
    if (pressed)
        Guarded("Failed to handle LAN reset request", [this] { ShowLanReset(); });
}

void Ksm7100FwBackgroundTasks::ShowLanReset()
{
    {
        // The lock covers only the message, which is on the panel before the network calls start.
        // They run unlocked, so other threads can use the instrument meanwhile.
        const Lock lock(HardwareMutex);
        m_Display->ShowTemporary(1, "LAN Reset");
    }
    // The defaults are written before they are applied; if writing throws, nothing is applied and
    // the caller logs the failure.
    VeltraneInstrument::ResetNetworkDefaults();
    VeltraneInstrument::ApplyNetworkConfiguration();
}

void Ksm7100FwBackgroundTasks::UpdateDisplay()
{
    Guarded("Failed to update the display", [this] {
        {
            // Runs in every cycle, ahead of the refresh check, because blink steps of 550 ms are
            // shorter than the refresh interval.
            const Lock lock(HardwareMutex);
            m_Display->Update();
        }
        const std::chrono::steady_clock::time_point now = VeltraneInstrument::WaitClock::Now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_LastInfoUpdate).count() < kInfoRefreshMs)
            return;
        // Stamped before the work, so a refresh that fails waits a full interval instead of being
        // repeated, and logged, in every cycle.
        m_LastInfoUpdate = now;
        ShowIpAddress();
        switch (m_DisplayMode.load())
        {
        case Temperature:
            ShowTemperature();
            break;
        case MemoryTest:
            ShowMemoryTestStatus();
            break;
        default:
            break;
        }
    });
}

// With two addresses the line alternates between them on every refresh, beginning
// with the second (LAN interface 2).
void Ksm7100FwBackgroundTasks::ShowIpAddress()
{
    // Stays empty when there is no address, which clears the line; a failed query returns early
    // and keeps the last text.
    std::string text;
    try
    {
        m_IpQuery.Refresh();
        const int count = m_IpQuery.GetAddressCount();
        if (count > 0)
        {
            // The modulo uses the current count: with two addresses index 0 is followed by 1, then
            // 0, and if one disappears the result is 0 again, still in range.
            m_IpIndex = (m_IpIndex + 1) % count;
            text = m_IpQuery.GetAddress(static_cast<unsigned>(m_IpIndex));
        }
    }
    catch (...)
    {
        Logger::Error("Failed to query the IP address for the display");
        return;
    }
    SetLine(1, text);
}

// A sensor that fails is tried again at the next refresh: the index advances only
// after a reading.
void Ksm7100FwBackgroundTasks::ShowTemperature()
{
    std::string text;
    uint32_t next = 0;
    try
    {
        // Starts from index 0, so with three sensors the order is 1, 2, 0 and the FPGA comes last;
        // a single sensor gives 0 every time.
        next = (m_TemperatureIndex + 1) % static_cast<uint32_t>(m_TemperatureSensors.size());
        double degrees = 0;
        {
            const Lock lock(HardwareMutex);
            degrees = m_TemperatureSensors[next].first->GetTemperature();
        }
        // Converting NaN or infinity to an integer is undefined, so such a reading is treated like
        // a failed one: logged, with the index unchanged.
        if (!std::isfinite(degrees))
            throw VeltraneInstrument::InvalidOperationException("Temperature reading is not a number");
        // Adding 0.5 before the cut rounds the reading: 41.6 becomes 42.1 and shows as "Gen0: 42
        // C".
        text = m_TemperatureSensors[next].second + ": " + std::to_string(static_cast<long long>(degrees + 0.5)) + " C";
    }
    catch (...)
    {
        Logger::Error("Failed to query the temperature for the display");
        return;
    }
    m_TemperatureIndex = next;
    SetLine(0, text);
}

void Ksm7100FwBackgroundTasks::ShowMemoryTestStatus()
{
    unsigned int failed = 0;
    unsigned int busy = 0;
    try
    {
        const Lock lock(HardwareMutex);
        const std::shared_ptr<MemoryTester> tester = m_Instrument->Get<MemoryTester>();
        for (unsigned int memory = 0; memory < kMemoryCount; ++memory)
        {
            // The status and bit count carry no memory index, so they must be read right after
            // this call for the same memory. The lock spans the loop to keep other lock holders
            // from coming between.
            tester->ReadResult(memory);
            if (tester->GetStatus() != 0)
                ++failed;
            if (tester->GetBitCount() < kMemoryTestBits)
                ++busy;
        }
    }
    catch (...)
    {
        Logger::Error("Failed to query the memory tester for the display");
        return;
    }
    // Failure outranks busy, and busy outranks pass. One failed and four unfinished memories show
    // "Mem: 1/6 FAIL", two unfinished ones without a failure "Mem: 2/6 busy", and otherwise the
    // text is "Mem: 6/6 pass".
    unsigned int shown = kMemoryCount;
    const char* suffix = " pass";
    if (failed > 0)
    {
        shown = failed;
        suffix = " FAIL";
    }
    else if (busy > 0)
    {
        shown = busy;
        suffix = " busy";
    }
    SetLine(0, "Mem: " + std::to_string(shown) + "/" + std::to_string(kMemoryCount) + suffix);
}

void Ksm7100FwBackgroundTasks::UpdateBer()
{
    Guarded("Failed to update BER", [this] {
        const Lock lock(HardwareMutex);
        // Looked up in each cycle inside the guard, so a missing counter is logged like a failed
        // update.
        m_Instrument->Get<ErrorCounter>()->Update();
    });
}

// The FPGA board always comes first, so the list is never empty. The clock module
// ("Cloc") and the front-end modules ("Gen", "Trg", "Ana", "Rel" and "SSS" with their
// index within the kind) follow in this order as the instrument provides them.
void Ksm7100FwBackgroundTasks::BuildTemperatureSensorList()
{
    // Called from the constructor only, so the list is fixed for the object's life, and its shared
    // pointers keep the modules alive.
    m_TemperatureSensors.clear();
    m_TemperatureIndex = 0;
    const Lock lock(HardwareMutex);
    m_TemperatureSensors.emplace_back(m_Instrument->Get<FpgaBoard>(), "FPGA");
    if (m_Instrument->Has<ClockModule>())
        m_TemperatureSensors.emplace_back(m_Instrument->Get<ClockModule>(), "Cloc");
    for (unsigned int index = 0; index < m_Instrument->Count<GeneratorModule>(); ++index)
        m_TemperatureSensors.emplace_back(m_Instrument->Get<GeneratorModule>(index), "Gen" + std::to_string(index));
    for (unsigned int index = 0; index < m_Instrument->Count<TriggerModule>(); ++index)
        m_TemperatureSensors.emplace_back(m_Instrument->Get<TriggerModule>(index), "Trg" + std::to_string(index));
    for (unsigned int index = 0; index < m_Instrument->Count<AnalyzerModule>(); ++index)
        m_TemperatureSensors.emplace_back(m_Instrument->Get<AnalyzerModule>(index), "Ana" + std::to_string(index));
    for (unsigned int index = 0; index < m_Instrument->Count<RelayModule>(); ++index)
        m_TemperatureSensors.emplace_back(m_Instrument->Get<RelayModule>(index), "Rel" + std::to_string(index));
    for (unsigned int index = 0; index < m_Instrument->Count<SolidStateSwitchModule>(); ++index)
        m_TemperatureSensors.emplace_back(m_Instrument->Get<SolidStateSwitchModule>(index), "SSS" + std::to_string(index));
}

void Ksm7100FwBackgroundTasks::ShowDefault()
{
    m_DisplayMode = Default;
    const Lock lock(HardwareMutex);
    // Clearing first drops blinking and temporary messages and forgets the old text. Otherwise
    // SetLine would skip a "KSM-7100" already stored, even while a message covers it. One lock
    // spans the three calls, so no Update runs between them.
    m_Display->Clear();
    m_Display->SetLine(0, "KSM-7100");
    m_Display->SetLine(1, "");
}

void Ksm7100FwBackgroundTasks::SetLine(unsigned int line, const std::string& text)
{
    // Taken here because the refresh steps build their text without the lock.
    const Lock lock(HardwareMutex);
    m_Display->SetLine(line, text);
}

} // namespace VeltraneKsm7100
