#pragma once

#include "calibration/AnalyzerInputCalData.h"
#include "hardware/ModuleProbingData.h"
#include "modules/ThresholdInputModuleCpld.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// The CPLD of an analyzer module: two comparator inputs, each with a termination
// relay, a single-ended/differential relay and a threshold from a DAC channel, two
// trigger-input delay fields and a calibration blob per input in the user flash.
// Beside the registers of ThresholdInputModuleCpld: control bits 13, 14 input 0, 1
// differential; bits 17, 18 the flags of trigger input 0 and 1.
//
// An input index other than 0 or 1 is ArgumentOutOfRangeException "Invalid analyzer
// input index" with nothing changed.
class AnalyzerModuleHw : public ThresholdInputModuleCpld
{
public:
    // Touches no hardware; both inputs start with default calibration data.
    AnalyzerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                     std::shared_ptr<TransceiverController> transceiverController,
                     std::shared_ptr<RetriggerDelay> relayDelay);
    ~AnalyzerModuleHw() override = default;

    // The calibration blobs of input 0 and input 1, one after the other.
    void ReadCalData(uint32_t& address) override;
    // Shadows cleared, power-up and set-up (the user flash read the first time), the
    // legacy identification, the DAC reset with channels 0-2 at half scale and both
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

    // The threshold in volts through the input's calibration.
    void SetThreshold(unsigned index, bool terminated, double volts);
    // A DAC level 0..1 of full scale, uncalibrated.
    void SetThresholdDacRaw(unsigned index, double level);

    // Trigger input 0 or 1 (else ArgumentOutOfRangeException "Invalid trigger input
    // index"); delay 0..3 (else "Trigger input delay out of range").
    void SetTriggerInputFlag(int input, bool on);
    void SetTriggerInputDelay(int input, int delay);

    bool IsLegacyModule() const { return m_LegacyModule; }

    // The (product, hardware, configware) identifications this driver takes.
    static const std::vector<ModuleProbingData>& GetSupportedHardware();

private:
    AnalyzerInputCalData& CalData(unsigned index);
    void SwitchModeRelay(unsigned index, bool differential);

    std::array<AnalyzerInputCalData, 2> m_InputCalData;
    std::array<bool, 2> m_TerminationOff {};
    std::array<bool, 2> m_Differential {};
    bool m_LegacyModule = false;
};

} // namespace VeltraneKsm7100
