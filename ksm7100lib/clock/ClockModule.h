#pragma once

#include "hardware/IPostResettable.h"
#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModuleIdentity.h"
#include "hardware/ModuleProbingData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class ClockModuleHw;

// The instrument's clock as the user sees it. It keeps the requested settings (data
// rate, reference, bypass, PLL mode, loop bandwidth preset, lock-detect sensitivity,
// trigger threshold and termination) and hands them to ClockModuleHw in one clock
// transaction (Apply), announced by the two clock-change signals and shown on the
// module's LEDs. The stored setters only store and clear the applied flag; the
// immediate setters write at once and leave it alone. Callers hold the HardwareMutex.
class ClockModule : public Ksm7100SubInstrument,
                    public ModuleIdentity,
                    public IProductNumber,
                    public IResettable,
                    public IPostResettable,
                    public ISelftestable
{
public:
    explicit ClockModule(std::shared_ptr<ClockModuleHw> hardware);
    ~ClockModule() override;

    // The identifications of the clock modules this firmware drives.
    static const std::vector<ModuleProbingData>& GetProbingData();

    void Reset() override;
    // Lock detect and bandwidth preset written, then Apply with both signals.
    void PostReset() override;
    // "KSM-7110Q" from hardware version 1.1 on, else "KSM-7110P".
    std::string GetProductNumber() override;
    // Applies 10 MHz, 66.667 MHz and 100 MHz in turn; one message per rate that failed.
    bool SelfTest(std::vector<std::string>& errors) override;

    double GetClockFrequency() const;
    double MeasureFrequency();
    // Applied, and bypassed or the PLL locked.
    bool IsLocked();
    bool ReadLockStatus();
    bool HasTrigger() const;
    bool HasTriggerInput() const { return HasTrigger(); }
    bool IsTriggerCalibrated();
    double GetTriggerCalTemperature();
    void GetTriggerCalDate(uint32_t& year, uint32_t& month, uint32_t& day);

    // Stored settings: each clears the applied flag; Apply writes them.
    void SetDataRate(double hz);
    void UseInternalReference();
    void UseExternalReference(double hz);
    void SetBypass(bool bypass);
    void SetFractionalMode(bool fractional);
    // The inverted sense of SetFractionalMode.
    void SetIntegerMode(bool integer) { SetFractionalMode(!integer); }

    bool GetBypass() const { return m_Bypass; }
    bool IsInternalReference() const { return m_InternalReference; }
    int GetBandwidthPreset() const { return m_BandwidthPreset; }
    int GetLockDetectSensitivity() const { return m_LockDetectSensitivity; }
    bool IsOutputSourceExternal() const { return !m_OutputSourceInternal; }
    bool GetFractionalMode() const { return m_FractionalMode; }
    // 10 MHz with the internal reference, else the stored external frequency.
    double GetReferenceFrequency() const;
    double GetDataRate() const { return m_DataRate; }
    bool IsApplied() const { return m_Applied; }
    double GetTriggerThreshold() const { return m_TriggerThreshold; }
    bool IsTerminated() const { return m_TriggerTerminated; }

    // Immediate settings: written at once, the applied flag untouched, no signal.
    void SetBandwidthPreset(int preset);
    void SetLoopBandwidth(double hz);
    double GetLoopBandwidth() const;
    void SetLockDetectSensitivity(int sensitivity);
    void SetChargePumpDirect(double current, double offset);
    void SetLockDetectDirect(int windowCount, int window, int timer);
    void SetPllModulatorMode(int mode);
    void SetStrictFrequencyCheck(bool strict);
    void SetOutputSourceInternal();
    void SetOutputSourceExternal();
    void SetTriggerThreshold(double volts);
    // The DAC level itself; the stored threshold stays.
    void SetTriggerDacDirect(double level);
    // The relay, then the stored threshold again for the new termination.
    void SetTerminationOn();
    void SetTerminationOff();
    // 0 all LEDs off, 1 all on, 2 only the second on. Without LED lines nothing happens.
    void SetLedMode(int mode);

    // The clock transaction: range checks, about-to-change, the settings handed over
    // and applied, clock-changed (also after a failure), LEDs. Exceptions of
    // clock-changed handlers are logged and dropped.
    void Apply();
    // The PLL from explicit factors, announced by both signals; the stored settings
    // and the LEDs stay.
    void ConfigurePllFactorsDirectly(double reference, bool fractional, int r, int n, int fraction, int modulus,
                                     int outputDivider);

    std::shared_ptr<ClockModuleHw> GetHardware() const { return m_Hardware; }

    // The clock a client asks for: data rate, reference source, PLL multiplier, divider
    // and bypass, stored as they are requested and handed over together by
    // ApplyRequest. No hardware is touched and no value is checked when one is stored;
    // a reset of the module leaves them, ResetRequest puts them back (10 MHz, multiplier
    // 1, divider 1, internal reference, no bypass).
    void RequestDataRate(double hz) { m_Request.dataRate = hz; }
    void RequestMultiplier(uint32_t multiplier) { m_Request.multiplier = multiplier; }
    void RequestDivider(uint32_t divider) { m_Request.divider = divider; }
    void RequestExternalReference(bool external) { m_Request.externalReference = external; }
    void RequestBypass(bool bypass) { m_Request.bypass = bypass; }
    // The requested values and the failure mark back to their defaults; no hardware.
    void ResetRequest();
    // Hands the requested values over (an external reference: the requested rate
    // divided by multiplier / divider, or the rate itself when bypassed, fractional
    // mode; internal: no bypass, integer mode) and, unless the last programming of a
    // request failed, applies them. A failure of Apply is marked and leaves with its
    // exception; while the mark stands, the values are only handed over, and
    // EnsureRunning programs them.
    void ApplyRequest();
    // Applies the settings when the last programming of a request failed or the clock
    // is not locked, clearing the mark when that succeeds; an exception of Apply leaves
    // the mark as it is.
    void EnsureRunning();

private:
    struct ClockRequest
    {
        double dataRate = 10e6;
        uint32_t multiplier = 1;
        uint32_t divider = 1;
        bool externalReference = false;
        bool bypass = false;
    };

    // Emits clock-changed, logging and dropping a handler's exception.
    void EmitClockChangedDroppingErrors();
    void SetTermination(bool on);

    bool m_OutputSourceInternal = true;
    bool m_InternalReference = true;
    double m_ExternalReference = 10e6;
    double m_DataRate = 100e6;
    int m_LockDetectSensitivity = 1;
    bool m_FractionalMode = true;
    bool m_Bypass = false;
    bool m_Applied = false;
    int m_BandwidthPreset = 1;
    double m_TriggerThreshold = 0.5;
    bool m_TriggerTerminated = true;
    std::shared_ptr<ClockModuleHw> m_Hardware;
    ClockRequest m_Request;
    // The last programming of a request failed.
    bool m_RequestFailed = false;
};

} // namespace VeltraneKsm7100
