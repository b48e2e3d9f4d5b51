#pragma once

#include "board/RetriggerDelay.h"
#include "hardware/ModuleCpld.h"
#include "hardware/ModuleProbingData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class TransceiverController;

// The CPLD of a relay module: two relays, each switching one signal between path 0 and
// path 1, with driver and contact feedback.
//
// Register 3 (control): bits 0-1 relay 0, bits 2-3 relay 1 (00/01 firmware control at
// path 0/1, 10 sequencer control toggling, 11 sequencer control direct), bit 8 strobe,
// bit 9 synchronous switching (both relays move at the same instant). Register 5
// (LEDs): bits 0-1 / 2-3 the path LEDs of relay 0 / 1, bit 8 the LEDs show the driver,
// bit 9 the feedback (both clear: the firmware's bits 0-3). Status word: 16/17 relay 0
// contact feedback of path 0/1, 18/19 relay 1, 20/21 driver path of relay 0/1, 22/23
// driver valid, 24 relay type inverted.
//
// Every switching is paced: each relay at most once per 500 ms, backing off by 500 ms
// up to 2500 ms while it is driven faster, and no two relay switchings of the
// instrument closer than 25 ms (the pacing shared with the other relay-bearing
// modules). The waits poll and keep the caller's HardwareMutex.
class RelayModuleHw : public ModuleCpld
{
public:
    RelayModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                  std::shared_ptr<TransceiverController> transceiverController,
                  std::shared_ptr<RetriggerDelay> globalRelayRetriggerDelay);

    static const std::vector<ModuleProbingData>& GetSupportedHardware();

    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
    // The format word and the bandwidth in MHz after the identification.
    void ReadCalData(uint32_t& address) override;
    // Link 0 of the slot on, link 1 off.
    void AfterPowerUp() override;
    // Power-up (the flash once), the feature flags from the versions, both relays to
    // path 0, LEDs showing the feedback, the strobe. A failing switching is dropped.
    void Reset() override;

    // Paths other than 0 and 1 are refused before anything is written.
    void SetPath(int relay, int path);
    void SetAllPaths(int path);
    void SetSequencerControl(int relay, bool toggle);
    void SetSynchronousSwitching(bool enable);
    // Polls the status until the relay's driver and contacts report the path; after
    // the switch time-out one of five HardwareExceptions tells what was wrong.
    void WaitSwitched(int relay, int path);
    // The contacts' position (a second reading 25 ms later when the first is invalid).
    int GetPosition(int relay);
    // 0 feedback, 1 driver, 2 firmware; another value is logged and changes nothing.
    void SetLedMode(int mode);
    void SetPathLeds(int relay, bool first, bool second);
    // 0 or 1; 2 when the module cannot tell.
    int GetRelayType();
    bool IsSynchronousSwitchingSupported() const { return m_SynchronousSwitchingSupported; }
    void SetRememberedPath(int relay, int path);
    int GetRememberedPath(int relay) const;
    uint64_t GetBandwidth() const { return m_Bandwidth; }

    // The confirmation time-out in ms (a test may shorten it).
    void SetSwitchTimeoutMs(int milliseconds) { m_SwitchTimeoutMs = milliseconds; }

private:
    static void CheckPath(int path);
    static void CheckRelay(int relay);
    void SetRelayField(int relay, uint32_t field);
    void WriteControl() { WriteRegister(3, m_Control); }
    void WriteLeds() { WriteRegister(5, m_Leds); }

    int m_SwitchTimeoutMs = 5000;
    int m_RelayRetriggerDelayMs = 500;
    std::shared_ptr<TransceiverController> m_TransceiverController;
    uint32_t m_Control = 0;
    uint32_t m_Leds = 0;
    std::shared_ptr<RetriggerDelay> m_GlobalRelayRetriggerDelay;
    std::array<RetriggerDelay, 2> m_RelayRetriggerDelay;
    std::array<int, 2> m_RememberedPath {0, 0};
    bool m_RelayTypeReadable = false;
    bool m_SynchronousSwitchingSupported = false;
    uint64_t m_Bandwidth = 0;
};

} // namespace VeltraneKsm7100
