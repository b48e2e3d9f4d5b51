#pragma once

#include "calibration/IDelayCalHardware.h"
#include "calibration/TriggerInputCalData.h"
#include "hardware/IPreResettable.h"
#include "hardware/ModuleCpld.h"
#include "hardware/ModuleProbingData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class TransceiverController;

// The CPLD of a solid-state switch module: three supply rails, the switch control
// register, the delay line of the control signal, the PRBS checker, the LEDs and the
// local trigger input (threshold DAC, termination, calibration record).
//
// Register 2: rail enables (bit 1 +3.3V, 2 +5V, 3 -5V; good in status 16..18).
// Register 3: bits 0-11 delay code (10 ps steps, at most 3071), bit 12 delay update,
// bit 15 PRBS run, bit 16 trigger unterminated. Register 4: bits 0-2 control mode (000
// sequencer, 010 local trigger, 100 global trigger, 001 manual), bit 3 manual path or
// inversion, bit 4 edge sensitive, LED fields at 5, 7 (switch 0), 9, 11 (switch 1) and
// 13 (module), bit 15 clears the front-panel override (never kept), bit 16 test routing.
// Register 6: DAC words. Status: 19 PRBS bits seen, 20 PRBS errors, 21 path
// overridden, 22 control source overridden, 23 the switch's path.
class SolidStateSwitchModuleHw : public ModuleCpld, public IPreResettable, public IDelayCalHardware
{
public:
    SolidStateSwitchModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                             std::shared_ptr<TransceiverController> transceiverController);

    static const std::vector<ModuleProbingData>& GetSupportedHardware();

    uint32_t GetTemperatureCommand() override { return 5; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
    void PowerUp() override;
    void ReadCalData(uint32_t& address) override;
    void AfterPowerUp() override;
    // Shadows cleared, power-up (the flash once), the DAC initialised.
    void Reset() override;
    void PreReset() override {}

    // Modes 0 sequencer, 1 local trigger, 2 global trigger, 3 manual.
    void SetControlMode(int mode);
    void SetPathBit(bool on);
    void SetInversionBit(bool on) { SetPathBit(on); }
    void SetEdgeSensitive(bool on);
    void ClearFrontPanelOverride();
    void SetTestRouting(bool on);
    bool GetSwitchPath();
    bool IsPathOverridden();
    bool IsControlSourceOverridden();
    // LED modes 0 to 3 (fields 00, 01, 11, 10).
    void SetLedField(unsigned int position, int mode);
    void SetSwitchLed(int switchIndex, int led, int mode);
    void SetModuleLed(int mode);

    void SetDelayLine(double seconds) override;
    void SetDelayUpdateBit(bool on);
    // The code, then the update bit pulsed low and high again.
    void LoadDelay(double seconds);
    void SetTransmitterTap(int tap) override;
    void RunPrbsCounter(bool on);
    void ReadPrbsStatus(bool& anyBits, bool& anyErrors);
    // The delay calibration's steps: the update bit is the delay line's load bit, the
    // PRBS checker the error counter, which has one mode only.
    void SetDelayLineLoad(bool on) override { SetDelayUpdateBit(on); }
    void SelectErrorCounterMode(unsigned /*mode*/) override {}
    void SetErrorCounterRun(bool on) override { RunPrbsCounter(on); }
    void ReadErrorCounter(bool& anyBits, bool& anyErrors) override { ReadPrbsStatus(anyBits, anyErrors); }

    void SetTriggerTerminated(bool terminated);
    void SetTriggerThreshold(bool terminated, double volts);
    void SetTriggerDacLevel(double level);
    void SetDacLevel(unsigned int channel, bool update, double level);
    void WriteDacWord(uint32_t word);
    void InitDac();
    bool IsTriggerCalValid();
    double GetTriggerCalTemperature();
    void GetTriggerCalDate(unsigned int& year, unsigned int& month, unsigned int& day);

    void WriteRegister2() { WriteRegister(2, m_Register2); }
    void WriteRegister3() { WriteRegister(3, m_Register3); }
    void WriteRegister4() { WriteRegister(4, m_Register4); }

private:
    void SetBit(uint32_t& shadow, unsigned int reg, unsigned int bit, bool on);
    bool StatusBit(unsigned int bit) { return (ReadStatus() >> bit) & 1; }

    std::shared_ptr<TransceiverController> m_TransceiverController;
    TriggerInputCalData m_TriggerCalData;
    uint32_t m_Register2 = 0;
    uint32_t m_Register3 = 0;
    uint32_t m_Register4 = 0;
};

} // namespace VeltraneKsm7100
