#pragma once

#include "clock/Hmc1033ChargePumpConfig.h"
#include "clock/Hmc1033LockDetectConfig.h"
#include "clock/Hmc1033SynthesizerConfig.h"
#include "hardware/IClockSource.h"
#include "hardware/ModuleCpld.h"
#include "calibration/TriggerInputCalData.h"

#include <boost/signals2.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace VeltraneKsm7100
{

// The clock module's hardware (SPI channel 0, named slot 0 in messages): the HMC1033
// PLL synthesizer reached register by register through the CPLD, the reference
// selector (internal 10 MHz or external), the PLL bypass, the frequency meter, four
// LED lines and, from hardware version 1.1 on, a trigger input with its threshold
// DAC, termination relay and calibration data. ClockModule keeps the user's settings
// and hands them here; the setters below only store, Apply computes, programs and
// verifies the PLL.
//
// It owns the two clock-change signals: components whose hardware depends on the data
// rate attach handlers to them with a priority, 0 running before 1 and each priority
// in the order of registration. An exception of an about-to-change handler ends that
// emission and reaches the emitter (the change is then abandoned); the clock-changed
// emission calls every handler even when one throws and then raises the first
// exception to the emitter, so no component is left on the old clock's settings.
//
// CPLD registers: 2 power (0x2 +5V, 0x4 +3.3V, 0x8 -5V, 0x10 PLL supply), 3 control
// (0x1 clock output source external, 0x2 external reference, 0x4 bypass, 0x20..0x100
// the LED lines, 0x200 termination relay off), 5 PLL register address, 6 PLL register
// data (0x1000000 reads), 7 frequency meter, 8 trigger DAC. Status bits 25 and 26 are
// the rails, 27 the PLL lock. Write-only registers are kept in shadows.
class ClockModuleHw : public ModuleCpld, public IClockSource
{
public:
    // The first exception of a handler ends the emission.
    using Signal = boost::signals2::signal<void(), boost::signals2::optional_last_value<void>, int>;

    // Calls every handler; rethrows the first exception afterwards.
    struct CallAllHandlers
    {
        using result_type = void;
        template <typename Iterator>
        void operator()(Iterator first, Iterator last) const
        {
            std::exception_ptr firstError;
            for (; first != last; ++first)
            {
                try
                {
                    *first;
                }
                catch (...)
                {
                    if (!firstError)
                        firstError = std::current_exception();
                }
            }
            if (firstError)
                std::rethrow_exception(firstError);
        }
    };
    using ChangedSignal = boost::signals2::signal<void(), CallAllHandlers, int>;

    using SynthesizerConfig = std::shared_ptr<const Hmc1033SynthesizerConfig>;
    using ChargePumpConfig = std::shared_ptr<const Hmc1033ChargePumpConfig>;
    using LockDetectConfig = std::shared_ptr<const Hmc1033LockDetectConfig>;

    static constexpr uint32_t kPllChipId = 0xA7975;
    // The module's own reference oscillator.
    static constexpr double kInternalReference = 10e6;

    // Touches no hardware; the configurations stay empty until Reset.
    explicit ClockModuleHw(std::shared_ptr<CentralFpga> fpga);
    ~ClockModuleHw() override = default;

    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFFFF; }
    // The three supply rails, one after the other (the PLL supply stays as it is).
    void PowerUp() override;
    // From hardware version 1.1 on: the trigger input, LED lines and frequency
    // warnings, and the trigger calibration blob.
    void ReadCalData(uint32_t& address) override;
    // The power-on state: shadows cleared, default settings and configurations, the
    // module powered up (the user flash read the first time), the PLL power-cycled,
    // the trigger DAC initialised, the PLL programmed for 100 MHz. Emits nothing and
    // checks no frequency.
    void Reset() override;

    // The trigger calibration blob at the user-flash address (header word: words after
    // it in the high byte); the address moves past it. A blob that cannot be read or
    // parsed leaves the defaults and a WARNING line.
    void ReadCalTableFromFlash(uint32_t& address);

    // Queries; only IsPllLocked reads the hardware.
    // The clock the FPGA data path receives, in hertz.
    double GetClockFrequency() const override;
    uint32_t GetDivider() const override;
    double GetDataRate() const;
    double GetReferenceFrequency() const;
    double GetLoopBandwidth() const;
    bool IsPllLocked();
    bool GetBypass() const { return m_Bypass; }
    bool GetFractionalMode() const { return m_FractionalMode; }
    bool IsInternalReference() const { return m_InternalReference; }
    double GetExternalReference() const { return m_ExternalReference; }
    double GetPllOutput() const { return m_PllOutput; }
    int GetBandwidthPreset() const { return m_BandwidthPreset; }
    int GetLockDetectSensitivity() const { return m_LockDetectSensitivity; }
    int GetModulatorMode() const { return m_ModulatorMode; }
    bool GetStrictFrequencyCheck() const { return m_StrictFrequencyCheck; }
    bool HasReducedBandwidthFilter() const { return m_ReducedBandwidthFilter; }
    bool HasTrigger() const override { return m_HasTrigger; }
    bool HasLed() const { return m_HasLed; }
    bool HasFrequencyMeter() const { return m_HasFrequencyMeter; }
    bool IsOutputSourceExternal() const { return (m_ControlShadow & 0x1) != 0; }
    uint32_t GetPowerShadow() const { return m_PowerShadow; }
    uint32_t GetControlShadow() const { return m_ControlShadow; }
    const SynthesizerConfig& GetSynthesizerConfig() const { return m_Synthesizer; }
    const ChargePumpConfig& GetChargePumpConfig() const { return m_ChargePump; }
    const LockDetectConfig& GetLockDetectConfig() const { return m_LockDetect; }

    // Setters that only store; the next Apply uses them.
    void SetBypass(bool bypass) { m_Bypass = bypass; }
    void SetFractionalMode(bool fractional) { m_FractionalMode = fractional; }
    void UseInternalReference() { m_InternalReference = true; }
    void UseExternalReference(double hz);
    void SetDataRate(double hz) { m_DataRate = hz; }
    void SetModulatorMode(int mode) { m_ModulatorMode = mode; }
    void SetStrictFrequencyCheck(bool strict) { m_StrictFrequencyCheck = strict; }

    // The clock from the stored settings: reference selection, 5 ms, dividers and
    // charge pump worked out, the PLL programmed (lock wait unless bypassed), the
    // frequency measured and checked.
    void Apply();
    // The PLL from explicit factors (fractional exactly when the fraction is not 0);
    // divider, PLL output, data rate and charge pump stay; no frequency check.
    void ConfigurePllFactorsDirectly(double reference, bool fractional, int r, int n, int fraction, int modulus,
                                     int outputDivider);

    // Each writes at once. A value the configuration refuses changes nothing.
    void SetBandwidthPreset(int preset);
    void SetLoopBandwidth(double hz);
    void SetChargePumpDirect(double current, double offset);
    void SetLockDetectSensitivity(int sensitivity);
    void SetLockDetectDirect(int windowCount, int window, int timer);
    void SetOutputSourceInternal();
    void SetOutputSourceExternal();
    // The four LED lines, first to fourth. A module without them: InvalidOperationException.
    void SetLedConfig(bool first, bool second, bool third, bool fourth);

    // The trigger input; a module without one: InvalidOperationException "Clock module
    // has no trigger", nothing written.
    void SetTriggerTerminationRelay(bool on);
    // One 24-bit DAC word through register 8, then the ready check.
    void WriteToDac(uint32_t word);
    // Level 0..1 of full scale (1e-6 of tolerance) on channel 0..3; update makes the
    // DAC output it at once.
    void SetDacLevel(unsigned channel, double level, bool update);
    void SetTriggerDacLevelDirect(double level);
    void SetTriggerThresholdVoltage(double volts, bool terminated);
    // The DAC reset, then channels 0 and 2 at half scale.
    void InitAndResetDac();
    // The trigger calibration; a module without trigger input: InvalidOperationException
    // "Clock module does not contain components that can be calibrated".
    bool IsCalibrated();
    double GetCalTemperature();
    void GetCalDate(uint32_t& year, uint32_t& month, uint32_t& day);

    // The frequency meter's third count of three, in hertz.
    double MeasureFrequency();
    // One HMC1033 register access: address 0..63, data 0..0xFFFFFF, else
    // InternalCodeException with nothing sent. A read returns the register's 24 bits.
    uint32_t WritePllRegister(uint32_t address, uint32_t data, bool read = false);
    uint32_t ReadPllRegister(uint32_t address) { return WritePllRegister(address, 0, true); }
    // A register of the PLL's VCO subsystem (0..15, data 0..511) through PLL register 5.
    void WriteVcoRegister(uint32_t reg, uint32_t data);
    void WritePowerRegister();
    void WriteControlRegister();
    // The meter's two status flags (bits 22 and 23); control bit 10 is pulsed once.
    void ReadStatusFlags(bool& flagA, bool& flagB);
    // PLL supply off, 1.5 s (retry) or 100 ms, on again, 10 ms.
    void PowerCyclePll(bool retry);

    // A priority other than 0 and 1 throws InternalCodeException and connects nothing.
    boost::signals2::connection RegisterClockAboutToChangeHandler(int priority,
                                                                  std::function<void()> handler) override;
    boost::signals2::connection RegisterClockChangedHandler(int priority, std::function<void()> handler) override;
    void UnregisterClockAboutToChangeHandler(boost::signals2::connection connection) override;
    void UnregisterClockChangedHandler(boost::signals2::connection connection) override;
    void EmitClockAboutToChange();
    void EmitClockChanged();

protected:
    // Steps of Apply and Reset, in the order they run.
    void ApplyReferenceSelection();
    void ComputeSynthesizer();
    void ComputeChargePump();
    void ProgramPll();
    void CheckFrequency();

private:
    void WriteChargePump();
    void ConfigureVco(bool pllInUse);
    void WriteLockDetect();
    void ProgramSynthesizer();
    // Reads the chip id; a wrong one power-cycles the PLL once and writes again what
    // the cycle cleared (charge pump, VCO, lock detect).
    void CheckChipId();
    void WaitPllLock();
    uint32_t ReadFrequencyCounter();
    void WarnFrequency(double expected, double measured) const;
    void WritePowerBit(uint32_t bit);
    void SetControlBit(uint32_t bit, bool set);
    bool StatusBit(int bit);
    void RequireTrigger() const;
    void RequireCalibratable() const;
    ChargePumpConfig MakeChargePump(int preset, double loopBandwidth) const;

    Signal m_ClockAboutToChangeSignal;
    ChangedSignal m_ClockChangedSignal;
    uint32_t m_PowerShadow = 0;
    uint32_t m_ControlShadow = 0;
    SynthesizerConfig m_Synthesizer;
    ChargePumpConfig m_ChargePump;
    LockDetectConfig m_LockDetect;
    double m_ExternalReference = 10e6;
    bool m_InternalReference = true;
    bool m_Bypass = false;
    bool m_FractionalMode = true;
    double m_DataRate = 100e6;
    double m_PllOutput = 100e6;
    double m_LoopBandwidth = 0;
    int m_BandwidthPreset = 1;
    uint32_t m_Divider = 1;
    bool m_ReducedBandwidthFilter = false;
    int m_LockDetectSensitivity = 1;
    int m_ModulatorMode = 2;
    bool m_HasTrigger = false;
    bool m_HasLed = false;
    bool m_HasFrequencyMeter = false;
    TriggerInputCalData m_TriggerCalData;
    bool m_StrictFrequencyCheck = false;
};

} // namespace VeltraneKsm7100
