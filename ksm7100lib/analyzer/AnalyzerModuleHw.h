#pragma once

#include "calibration/AnalyzerInputCalData.h"
#include "hardware/IPreResettable.h"
#include "hardware/ModuleCpld.h"
#include "hardware/ModuleProbingData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class RetriggerDelay;
class TransceiverController;

// The CPLD of an analyzer module: two comparator inputs, each with a termination
// relay, a single-ended/differential relay and a threshold from a 12-bit DAC channel,
// two trigger-input delay fields and a calibration blob per input in the user flash.
//
// CPLD registers: 2 power (0x2 +5V buck converter, 0x4 -5V LDO; status bits 16 and 17
// report them good); 3 control (bits 0, 1 termination relay of input 0, 1 off; bit 2
// pulsed; bits 4-6 and 7-9 the delay codes of trigger input 0 and 1; bit 10 set once
// the data link is set up; bits 13, 14 input 0, 1 differential; bits 17, 18 the flags
// of trigger input 0 and 1); 5 the DAC word, (word >> 4) << 8 as data. Registers 2
// and 3 are write-only and kept in shadows.
//
// Every relay switch waits on the instrument's relay retrigger delay first, so relay
// operations of all modules are spaced by it. An input index other than 0 or 1 is
// ArgumentOutOfRangeException "Invalid analyzer input index" with nothing changed.
class AnalyzerModuleHw : public ModuleCpld, public IPreResettable
{
public:
    // Touches no hardware; both inputs start with default calibration data.
    AnalyzerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                     std::shared_ptr<TransceiverController> transceiverController,
                     std::shared_ptr<RetriggerDelay> relayDelay);
    ~AnalyzerModuleHw() override = default;

    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
    // +5V buck converter, then -5V LDO.
    void PowerUp() override;
    // The calibration blobs of input 0 and input 1, one after the other; a blob that
    // cannot be read or parsed leaves that input's defaults and a WARNING line.
    void ReadCalData(uint32_t& address) override;
    // Link 0 of the slot enabled with tap 0, link 1 disabled, the links reset; then
    // control bit 10.
    void AfterPowerUp() override;
    // Shadows cleared, power-up and set-up (the user flash read the first time), the
    // legacy identification, the DAC reset with every channel at half scale and both
    // trigger-input flags off.
    void Reset() override;
    // Before the reset pass: the relays of both inputs back to terminated and
    // single-ended where they are not.
    void PreReset() override;

    bool IsInputCalibrated(unsigned index);
    double GetInputCalTemperature(unsigned index);
    void GetInputCalDate(unsigned index, unsigned& year, unsigned& month, unsigned& day);

    void EnableTermination(unsigned index);
    void DisableTermination(unsigned index);
    void SetDifferential(unsigned index);
    void SetSingleEnded(unsigned index);
    bool IsTerminationOff(unsigned index) const;
    bool IsDifferential(unsigned index) const;

    // The threshold in volts through the input's calibration.
    void SetThreshold(unsigned index, bool terminated, double volts);
    // A DAC level 0..1 of full scale, uncalibrated.
    void SetThresholdDacRaw(unsigned index, double level);
    // Level -1e-6..1.000001 (else ArgumentOutOfRangeException "Analyzer threshold level
    // out of range", nothing written) on channel 0..3; update makes the DAC output it.
    void SetDacLevel(unsigned channel, double level, bool update);
    // One 24-bit DAC word through register 5, then the ready check.
    void WriteToDac(uint32_t dacWord);
    // The DAC reset word, 1 ms, then channels 0, 1 and 2 at half scale.
    void InitAndResetDac();

    // Trigger input 0 or 1 (else ArgumentOutOfRangeException "Invalid trigger input
    // index"); delay 0..3 (else "Trigger input delay out of range") as the
    // thermometer code 0, 1, 3, 7.
    void SetTriggerInputFlag(int input, bool on);
    void SetTriggerInputDelay(int input, int delay);
    // Control bit 2 set, 5 us, cleared.
    void PulseControlBit2();
    void WritePowerRegister();
    void WriteControlRegister();

    bool IsLegacyModule() const { return m_LegacyModule; }
    uint32_t GetControlShadow() const { return m_ControlShadow; }
    uint32_t GetPowerShadow() const { return m_PowerShadow; }

    // The (product, hardware, configware) identifications this driver takes.
    static const std::vector<ModuleProbingData>& GetSupportedHardware();

private:
    AnalyzerInputCalData& CalData(unsigned index);
    void SetControlBit(uint32_t bit, bool on);
    void SwitchRelay(unsigned index, uint32_t bit, bool on);

    std::shared_ptr<TransceiverController> m_TransceiverController;
    std::array<AnalyzerInputCalData, 2> m_InputCalData;
    uint32_t m_PowerShadow = 0;
    uint32_t m_ControlShadow = 0;
    std::array<bool, 2> m_TerminationOff {};
    std::array<bool, 2> m_Differential {};
    std::shared_ptr<RetriggerDelay> m_RelayDelay;
    bool m_LegacyModule = false;
};

} // namespace VeltraneKsm7100
