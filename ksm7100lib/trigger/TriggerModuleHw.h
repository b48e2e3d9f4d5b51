#pragma once

#include "calibration/TriggerInputCalData.h"
#include "hardware/ModuleProbingData.h"
#include "modules/ThresholdInputModuleCpld.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// The CPLD of a trigger module: two trigger inputs (threshold DAC channels 0 and 1,
// termination relays, calibration blobs 0x29 and 0x2A), two trigger outputs, the
// connector LEDs, synchronous output data with a PRBS error counter to calibrate it,
// and on newer modules a global trigger detector. Beside the registers of
// ThresholdInputModuleCpld:
//   register 3: bits 11-14 LED signal and 15-18 LED invert bit of input 0, input 1,
//     output 0, output 1; 19, 20 option bit of input 0, 1; 21, 22 synchronous data of
//     output 0, 1; 23 PRBS counter running; 24 the data channel it watches; 25, 26
//     output 0, 1 active;
//   register 6: bits 0-3 LED edge bit of input 0, 1, output 0, 1; bits 6, 7, 4, 5 the
//     detector's sensitivity flags 1 to 4; bit 8 its arm pulse (shadowed);
//   status: bit 18 PRBS bits received, 19 PRBS errors, 20 detector state.
// LED modes 0-5 (off, on, level, inverted level, edge, inverted edge) set (signal,
// invert, edge) to 000, 010, 100, 110, 101, 111; another mode writes those of 0.
//
// The optional features follow the versions read from flash, at every reset:
// synchronous data and the PRBS counter from configware 0.2 or hardware 1.1 on, the
// detector above hardware 1.1 or with 1.1 from configware 0.11 on. A feature the
// module lacks is InvalidOperationException before any other check.
class TriggerModuleHw : public ThresholdInputModuleCpld
{
public:
    // Touches no hardware; both inputs start with default calibration data.
    TriggerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                    std::shared_ptr<TransceiverController> transceiverController,
                    std::shared_ptr<RetriggerDelay> relayDelay);
    ~TriggerModuleHw() override = default;

    // The calibration blobs of input channel 0 and 1, one after the other.
    void ReadCalData(uint32_t& address) override;
    // Shadows cleared, power-up and set-up (the user flash read the first time), the
    // feature flags from the versions, the DAC reset with channels 0-2 at half scale,
    // both input options off. Register 6 is not written.
    void Reset() override;
    // Before the reset pass: a termination relay switched off goes back on.
    void PreReset() override;

    // Input 0 or 1 (else ArgumentOutOfRangeException "Invalid trigger input index").
    void SetInputLedMode(unsigned input, int mode);
    void TerminateInput(unsigned input);
    void UnterminateInput(unsigned input);
    void SetInputThreshold(unsigned input, bool terminated, double volts);
    void SetInputDacLevel(unsigned input, double level);
    bool IsInputCalValid(unsigned input);
    double GetInputCalTemperature(unsigned input);
    void GetInputCalDate(unsigned input, unsigned& year, unsigned& month, unsigned& day);
    void SetInputDelay(unsigned input, int steps);
    void SetInputOption(unsigned input, bool on);

    // Output 0 or 1 (else ArgumentOutOfRangeException "Invalid trigger output index").
    void SetOutputLedMode(unsigned output, int mode);
    // Need synchronous data, else InvalidOperationException "This trigger module does
    // not support synchronous output data"; output 0 or 1, else "Invalid trigger
    // module data channel".
    void SetSyncOutputData(unsigned output, bool on);
    void SetOutputActive(unsigned output, bool on);
    // Transmitter tap of link (slot, output).
    void SetOutputLinkMode(unsigned output, unsigned mode);
    // Need the PRBS counter, else InvalidOperationException "This trigger module does
    // not support an PRBS error counter".
    void SelectPrbsChannel(unsigned channel);
    void RunPrbsCounter(bool on);
    void ReadPrbsStatus(bool& bitsReceived, bool& errorsSeen);
    // Need the detector, else InvalidOperationException "This trigger module does not
    // support a global trigger detector".
    void ConfigureGlobalTriggerDetector(bool flag1, bool flag2, bool flag3, bool flag4);
    void ArmGlobalTriggerDetector();
    bool ReadGlobalTriggerDetector();

    void WriteRegister6();

    bool SupportsSyncOutputData() const { return m_SupportsSyncOutputData; }
    bool SupportsPrbsCounter() const { return m_SupportsPrbsCounter; }
    bool SupportsGlobalTriggerDetector() const { return m_SupportsGlobalTriggerDetector; }
    uint32_t GetRegister6Shadow() const { return m_Register6Shadow; }

    // The (product, hardware, configware) identifications this driver takes.
    static const std::vector<ModuleProbingData>& GetSupportedHardware();

private:
    TriggerInputCalData& CalData(unsigned input);
    void WriteLedMode(int mode, uint32_t signalBit, uint32_t invertBit, uint32_t edgeBit);
    void RequireSyncOutputData(unsigned output) const;
    void RequirePrbsCounter() const;
    void RequireGlobalTriggerDetector() const;
    void SetRegister6Bit(uint32_t bit, bool on);

    std::array<TriggerInputCalData, 2> m_InputCalData;
    uint32_t m_Register6Shadow = 0;
    std::array<bool, 2> m_RelaySwitched {};
    bool m_SupportsSyncOutputData = false;
    bool m_SupportsPrbsCounter = false;
    bool m_SupportsGlobalTriggerDetector = false;
};

} // namespace VeltraneKsm7100
