/*
 * Switches the two relays of a module through a control shadow with a two-bit field for each, and
 * reads back the result from the status word. SetPath and SetAllPaths return once the write is
 * sent; WaitSwitched then polls until driver and feedback agree, while GetPosition looks at the
 * feedback alone. Reset brings the module up, works out which features its versions offer and
 * requests path 0 on both relays. The remembered path is a value in memory and moves no relay.
 */
#include "relay/RelayModuleHw.h"

#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/Timeout.h"
#include "platform/WaitClock.h"

#include <sched.h>

#include <chrono>
#include <exception>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::HardwareException;
using VeltraneInstrument::InvalidOperationException;

namespace
{

constexpr uint32_t kStrobe = 1u << 8;
constexpr uint32_t kSynchronous = 1u << 9;
constexpr uint32_t kLedsShowDriver = 1u << 8;
constexpr uint32_t kLedsShowFeedback = 1u << 9;
// Field values 00 and 01 select a path directly; 10 and 11 hand the relay to the sequencer.
constexpr uint32_t kSequencerToggle = 0b10;
constexpr uint32_t kSequencerDirect = 0b11;
constexpr unsigned kRelayTypeBit = 24;
constexpr auto kSecondReadingPause = std::chrono::milliseconds(25);

// The status bits of one relay.
struct RelayStatus
{
    bool path0;
    bool path1;
    bool driverPath;
    bool driverValid;

    // Relay 0 uses bits 16, 17, 20 and 22, relay 1 uses 18, 19, 21 and 23. Relay 1 settled on path
    // 1 reads 0xA80000 in its bits.
    RelayStatus(uint32_t status, int relay)
        : path0((status >> (16 + 2 * relay)) & 1), path1((status >> (17 + 2 * relay)) & 1),
          driverPath((status >> (20 + relay)) & 1), driverValid((status >> (22 + relay)) & 1)
    {
    }
    bool FeedbackValid() const { return path0 != path1; }
    bool Reports(int path) const
    {
        return driverPath == (path == 1) && driverValid && FeedbackValid() && path1 == (path == 1);
    }
};

const VeltraneInstrument::HardwareVersionType kFeatureHardware(1, 1);

} // namespace

RelayModuleHw::RelayModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                             std::shared_ptr<TransceiverController> transceiverController,
                             std::shared_ptr<RetriggerDelay> globalRelayRetriggerDelay)
    : ModuleCpld(spiChannel, slotIndex, std::move(fpga)),
      m_TransceiverController(std::move(transceiverController)),
      m_GlobalRelayRetriggerDelay(std::move(globalRelayRetriggerDelay)),
      m_RelayRetriggerDelay {RetriggerDelay(m_RelayRetriggerDelayMs, true), RetriggerDelay(m_RelayRetriggerDelayMs, true)}
{
}

const std::vector<ModuleProbingData>& RelayModuleHw::GetSupportedHardware()
{
    static const std::vector<ModuleProbingData> list {
        {52320, 1, 1}, {52320, 256, 1}, {52320, 256, 256}, {52320, 257, 257}, {52320, 257, 267}};
    return list;
}

void RelayModuleHw::ReadCalData(uint32_t& address)
{
    uint16_t words[2] = {0, 0};
    try
    {
        ReadUserFlash(address, 2, words);
    }
    catch (...)
    {
        // The address moves on even when the read fails, so a caller that handles the exception
        // can continue with the data behind these two words.
        address += 2;
        throw;
    }
    address += 2;
    // The cast to 64 bits comes before the multiplication: words 1 and 5000 give 5000000000, more
    // than 32 bits hold. A first word other than 1 gives 0.
    m_Bandwidth = words[0] == 1 ? static_cast<uint64_t>(words[1]) * 1000000u : 0;
}

void RelayModuleHw::AfterPowerUp()
{
    const auto slot = static_cast<unsigned int>(GetSlotIndex());
    m_TransceiverController->EnableLink(slot, 0);
    m_TransceiverController->DisableLink(slot, 1);
    m_TransceiverController->ResetLinks();
}

void RelayModuleHw::Reset()
{
    m_Control = 0;
    m_Leds = 0;
    // The flags are cleared before Initialize, so a bring-up that throws leaves the optional
    // features off; that exception is not caught here.
    m_RelayTypeReadable = false;
    m_SynchronousSwitchingSupported = false;
    Initialize();
    const VeltraneInstrument::ConfigwareVersionType typeConfigware(1, 1);
    const VeltraneInstrument::ConfigwareVersionType synchronousConfigware(1, 11);
    // Hardware 1.1 with configware 1.1 can report its relay type, but synchronous switching takes
    // configware 1.11 as well.
    const bool newHardware = m_HardwareVersion >= kFeatureHardware;
    m_RelayTypeReadable = newHardware && m_ConfigwareVersion >= typeConfigware;
    m_SynchronousSwitchingSupported = newHardware && m_ConfigwareVersion >= synchronousConfigware;
    try
    {
        SetLedMode(0);
        SetPath(0, 0);
        SetPath(1, 0);
        m_Control |= kStrobe;
        WriteControl();
        m_Control &= ~kStrobe;
        WriteControl();
    }
    catch (const std::exception&)
    {
        // The other components are reset all the same; a relay that did not switch
        // shows in its path query and its self-test.
    }
}

void RelayModuleHw::CheckPath(int path)
{
    if (path != 0 && path != 1)
        throw ArgumentOutOfRangeException("Invalid relay path (must be 0 or 1)");
}

void RelayModuleHw::CheckRelay(int relay)
{
    if (relay != 0 && relay != 1)
        throw ArgumentOutOfRangeException("Invalid relay index");
}

void RelayModuleHw::SetRelayField(int relay, uint32_t field)
{
    // For relay 1 the shift is 2, so bits 2 and 3 are replaced and those of relay 0 stay. The
    // change waits in the shadow until WriteControl.
    const unsigned shift = 2 * static_cast<unsigned>(relay);
    m_Control = (m_Control & ~(0b11u << shift)) | (field << shift);
}

void RelayModuleHw::SetSynchronousSwitching(bool enable)
{
    if (!m_SynchronousSwitchingSupported)
    {
        // Switching the mode off where it is not supported is accepted silently, which lets
        // SetPath work on such modules.
        if (enable)
            throw InvalidOperationException("Synchronous switching is not supported by this module");
        return;
    }
    m_Control = enable ? (m_Control | kSynchronous) : (m_Control & ~kSynchronous);
    WriteControl();
}

void RelayModuleHw::SetPath(int relay, int path)
{
    CheckPath(path);
    CheckRelay(relay);
    // On a module with synchronous switching this does a write of its own, which still carries the
    // old path because the field changes afterwards.
    SetSynchronousSwitching(false);
    SetRelayField(relay, static_cast<uint32_t>(path));
    m_RelayRetriggerDelay[static_cast<std::size_t>(relay)].Wait();
    m_GlobalRelayRetriggerDelay->Wait();
    WriteControl();
}

void RelayModuleHw::SetAllPaths(int path)
{
    CheckPath(path);
    SetSynchronousSwitching(true);
    // 0b0101 puts 01 into both fields, so the one write below can move both relays; that is why
    // both relay delays are waited for as well as the global one.
    m_Control = (m_Control & ~0b1111u) | (path == 1 ? 0b0101u : 0u);
    m_RelayRetriggerDelay[0].Wait();
    m_RelayRetriggerDelay[1].Wait();
    m_GlobalRelayRetriggerDelay->Wait();
    WriteControl();
}

void RelayModuleHw::SetSequencerControl(int relay, bool toggle)
{
    CheckRelay(relay);
    SetRelayField(relay, toggle ? kSequencerToggle : kSequencerDirect);
    // Waits on the relay's own delay but, unlike SetPath, not on the global one.
    m_RelayRetriggerDelay[static_cast<std::size_t>(relay)].Wait();
    WriteControl();
}

void RelayModuleHw::WaitSwitched(int relay, int path)
{
    CheckRelay(relay);
    VeltraneInstrument::Timeout deadline(static_cast<uint32_t>(m_SwitchTimeoutMs));
    while (true)
    {
        // The status is read before the deadline is checked, so at least one reading is taken
        // however short the timeout, and the error describes the last reading.
        const RelayStatus status(ReadStatus(), relay);
        if (status.Reports(path))
            return;
        if (deadline.IsExpired())
        {
            if (!status.driverValid)
                throw HardwareException("Relay driver does not become ready (no valid path reported)");
            if (status.driverPath != (path == 1))
                throw HardwareException("Relay driver does not become ready (wring path reported)");
            if (status.path0 && status.path1)
                throw HardwareException("Relay feedback invalid (both paths reported high)");
            if (!status.path0 && !status.path1)
                throw HardwareException("Relay feedback invalid (both paths reported low)");
            throw HardwareException("Relay feedback invalid (wrong path)");
        }
        sched_yield();
    }
}

int RelayModuleHw::GetPosition(int relay)
{
    CheckRelay(relay);
    const RelayStatus first(ReadStatus(), relay);
    if (first.FeedbackValid())
        return first.path1 ? 1 : 0;
    // Equal feedback lines give no position. One more reading after 25 ms gives a relay that is
    // still moving time to settle.
    VeltraneInstrument::WaitClock::SleepFor(kSecondReadingPause);
    const RelayStatus second(ReadStatus(), relay);
    if (second.FeedbackValid())
        return second.path1 ? 1 : 0;
    throw HardwareException("Relay reports invalid position");
}

void RelayModuleHw::SetLedMode(int mode)
{
    switch (mode)
    {
    case 0: m_Leds = (m_Leds | kLedsShowFeedback) & ~kLedsShowDriver; break;
    case 1: m_Leds = (m_Leds | kLedsShowDriver) & ~kLedsShowFeedback; break;
    case 2: m_Leds &= ~(kLedsShowDriver | kLedsShowFeedback); break;
    default:
        // Made to be logged, not thrown.
        VeltraneInstrument::InternalCodeException("Invalid enum value");
        break;
    }
    // An unknown mode leaves the LED shadow as it was, and this write repeats it.
    WriteLeds();
}

void RelayModuleHw::SetPathLeds(int relay, bool first, bool second)
{
    CheckRelay(relay);
    const unsigned shift = 2 * static_cast<unsigned>(relay);
    // For relay 1 with the second LED alone, 2 << 2 sets bit 3 while bit 2 is cleared; the mode
    // bits 8 and 9 are untouched.
    m_Leds = (m_Leds & ~(0b11u << shift)) | ((first ? 1u : 0u) << shift) | ((second ? 2u : 0u) << shift);
    WriteLeds();
}

int RelayModuleHw::GetRelayType()
{
    // 2 is the answer when the type cannot be read; otherwise a set status bit gives 0 and a clear
    // one 1.
    if (!m_RelayTypeReadable)
        return 2;
    return ((ReadStatus() >> kRelayTypeBit) & 1) ? 0 : 1;
}

void RelayModuleHw::SetRememberedPath(int relay, int path)
{
    CheckRelay(relay);
    m_RememberedPath[static_cast<std::size_t>(relay)] = path;
}

int RelayModuleHw::GetRememberedPath(int relay) const
{
    CheckRelay(relay);
    return m_RememberedPath[static_cast<std::size_t>(relay)];
}

} // namespace VeltraneKsm7100
