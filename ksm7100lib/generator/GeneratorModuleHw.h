#pragma once

#include "calibration/GeneratorOutputCalData.h"
#include "calibration/IDelayCalHardware.h"
#include "hardware/IPreResettable.h"
#include "hardware/ModuleCpld.h"
#include "hardware/ModuleProbingData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;
class RetriggerDelay;
class TransceiverController;

// The CPLD of a generator module: five supply rails, two output relays (paced by the
// instrument-wide relay retrigger delay), the DAC clock of each output, the RF-DAC
// swing levels with their level-update handshake, two 8-channel DC-DACs (offset,
// fixed level, trims and trip window of each output), the delay line of the module's
// data, the transmitter taps of its two backplane links, a PRBS error counter, the
// LEDs and the two outputs' calibration data in the user flash.
//
// CPLD registers: 2 power (bit 0 CPLD reset, 1/2 positive/negative variable LDO, 3
// +3.3V, 4 +5V, 5 -5V); 3 control (bits 0/1 relays, 2..11 delay code, 12 delay-line
// load, 13..16 aux bits, 17/18 LEDs, 19/20 DAC clocks, 21/22 delay code bits 10/11,
// 23..26 extended LEDs); 4..7 swing levels; 8 strobes (one bit a write: 0/1 level
// update, 2/3 relays, 4 DC-DAC load); 10 DC-DAC word (bits 4..27) and chip (bit 0); 11
// error counter (bit 0 run, bits 1..2 mode). Status bits: 16/17 output good, 18/19
// trip, 20..22 rails good, 23/24 level update pending, 25 bits received, 26 errors.
// Every register is written whole from its shadow.
class GeneratorModuleHw : public ModuleCpld, public IPreResettable, public IDelayCalHardware
{
public:
    GeneratorModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                      std::shared_ptr<IClockSource> clockHw, std::shared_ptr<TransceiverController> transceivers,
                      std::shared_ptr<RetriggerDelay> relayRetriggerDelay);
    ~GeneratorModuleHw() override = default;

    // The identifications accepted as a generator module.
    static const std::vector<ModuleProbingData>& GetSupportedHardware();

    uint32_t GetTemperatureCommand() override { return 9; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
    // +3.3V, +5V, -5V, then the two variable LDOs.
    void PowerUp() override;
    // Output 0's calibration blob, then output 1's.
    void ReadCalData(uint32_t& address) override;
    // Both backplane links enabled, tap 0, synchronous, then reset.
    void AfterPowerUp() override;
    // Shadows cleared, power-up (the user flash read the first time), the version
    // features, the DC-DACs initialised.
    void Reset() override;
    // Opens the relays that are on.
    void PreReset() override;

    void EnableOutput(unsigned output);
    void DisableOutput(unsigned output);
    void ReadOutputStatus(unsigned output, bool& good, bool& trip);
    void SetDacClock(unsigned output, bool on);
    bool IsDacClockEnabled(unsigned output) const;
    bool IsOutputEnabled(unsigned output) const;
    void SetOutputAuxBits(unsigned output, bool a, bool b);
    void SetSwingLevel(unsigned output, unsigned level, double fraction);
    void SetDcDacLevel(unsigned channel, bool update, double fraction);
    void SetOutputLevels(unsigned output, double offset, double fixed, double trimA, double trimB);
    void SetTripLevels(unsigned output, double lower, double upper);
    void StrobeDcDacLoad();
    void InitDcDacs();
    void WaitReadyForLevelUpdate(unsigned output);
    void StrobeLevelUpdate(unsigned output);
    bool IsLevelUpdatePending(unsigned output);

    // The delay-line code of the seconds (10 ps a step); outside -5e-12..maximum +
    // 5e-12: ArgumentOutOfRangeException "Invalid generator module delay line value".
    void SetDelayLine(double seconds) override;
    void SetDelayLineLoad(bool on) override;
    // The code, then the load bit pulsed low for 1 ms.
    void ApplyDelayLine(double seconds);
    // The range check of SetDelayLine alone.
    void CheckDelayLine(double seconds) const;
    // Both links of the slot; a tap above 7: the transceiver's ArgumentOutOfRangeException.
    void SetTransmitterTap(int tap) override;
    void SelectErrorCounterMode(unsigned mode) override;
    void SetErrorCounterRun(bool on) override;
    void ReadErrorCounter(bool& anyBits, bool& anyErrors) override;
    // 0 static, 1 level, 2 edge, 3 inverted level, 4 inverted edge, 5.
    void SetLedMode(int mode);

    const std::shared_ptr<GeneratorOutputCalData>& GetOutputCalData(unsigned output) const;
    double GetMaxDelay() const { return m_MaxDelay; }
    bool HasErrorCounter() const { return m_HasErrorCounter; }
    bool HasExtendedDelay() const { return m_ExtendedDelay; }
    bool HasExtendedLeds() const { return m_ExtendedLeds; }
    bool HasInvertedSwing() const { return m_InvertedSwing; }
    uint32_t GetControlShadow() const { return m_ControlShadow; }
    uint32_t GetPowerShadow() const { return m_PowerShadow; }

    // Step by step, with DEBUG lines: rails, transmitters, DAC clocks.
    void DebugPowerUp(bool plus3V3, bool plus5V, bool minus5V, bool positiveLdo, bool negativeLdo,
                      bool transmitters, bool dacClock0, bool dacClock1);

    void WritePowerRegister();
    void WriteControlRegister();
    void WriteErrorCounterRegister();
    void WriteStrobe(unsigned bit);

private:
    static void CheckOutput(unsigned output);
    bool StatusBit(unsigned bit);
    void SetControlBit(unsigned bit, bool on);
    void PowerStep(unsigned step);
    void SwitchRelay(unsigned output, bool on);
    void RequireErrorCounter() const;
    void WriteDcDacWord(unsigned chip, uint32_t word);

    std::shared_ptr<TransceiverController> m_Transceivers;
    std::shared_ptr<IClockSource> m_ClockHw;
    std::array<std::shared_ptr<GeneratorOutputCalData>, 2> m_OutputCalData;
    uint32_t m_PowerShadow = 0;
    uint32_t m_ControlShadow = 0;
    uint32_t m_ErrorCounterShadow = 0;
    std::array<uint32_t, 4> m_SwingShadows {};
    std::array<bool, 2> m_OutputEnabled {};
    std::array<bool, 2> m_DacClockOn {};
    std::shared_ptr<RetriggerDelay> m_RelayRetriggerDelay;
    double m_MaxDelay = 1.024e-8;
    bool m_InvertedSwing = false;
    bool m_HasErrorCounter = false;
    bool m_ExtendedDelay = false;
    bool m_ExtendedLeds = false;
};

} // namespace VeltraneKsm7100
