#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <cstdint>

namespace VeltraneKsm7100
{

class ClockModule;

// The CLOCk commands, and the clock settings that a transaction stores and the
// firmware applies at its end. The five commands that define the clock (FREQuency,
// SOURce, PLL:BYPass, MULTiplier, DIVider) only store their request and mark it
// pending: the end of the transaction programs all five stored values together. The
// queries answer the clock module's own state, so a request shows only once applied.
// The group offers the clock check that the other groups run before they touch the
// hardware; its own handlers never check.
class Ksm7100FwClockHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwClockHandlers(const Ksm7100FwHandlerContext& context);

    // EnsureClockRunning; its failure becomes InvalidOperationException "Clock is not
    // running properly (<reason>)".
    void CheckClockRunning();
    // Under the HardwareMutex (nested when the caller holds it): re-applies the clock
    // module when its last programming failed or it is not locked. A failure of the
    // look-up or of the apply leaves as it is, the failure mark unchanged.
    void EnsureClockRunning();

    // Under the HardwareMutex: looks the clock module up, refuses while the sequencer
    // is not stopped ("Clock cannot be stopped while sequencer is running"), hands the
    // stored values to the clock module and, unless the last programming failed,
    // programs it. A failed programming is marked, so that the next clock check
    // programs again and reports, logged at WARNING and thrown as
    // OperationFailedException "Clock failed to start (<reason>)", which files it for
    // the client whose transaction ended. While the mark stands, the settings are only
    // handed over and nothing is thrown.
    void ApplyClockSettings();

    // End of a transaction: ApplyClockSettings when a clock-defining command ran.
    void ApplyPendingSettings() override;
    void ClearPending() override;
    // *RST: the stored values and both marks back to their defaults; no hardware.
    void ResetSettings() override;

private:
    static Commands MakeCommands();

    void HandleFrequency(Dispatcher& dispatcher);
    void HandleFrequencyQuery(Dispatcher& dispatcher);
    void HandleSource(Dispatcher& dispatcher);
    void HandleSourceQuery(Dispatcher& dispatcher);
    void HandleStart(Dispatcher& dispatcher);
    void HandleBypass(Dispatcher& dispatcher);
    void HandleBypassQuery(Dispatcher& dispatcher);
    void HandleBandwidth(Dispatcher& dispatcher);
    void HandleBandwidthQuery(Dispatcher& dispatcher);
    void HandleLockedQuery(Dispatcher& dispatcher);
    void HandleOutputSource(Dispatcher& dispatcher);
    void HandleOutputSourceQuery(Dispatcher& dispatcher);
    void HandleMultiplier(Dispatcher& dispatcher);
    void HandleDivider(Dispatcher& dispatcher);
    void HandleSensitivity(Dispatcher& dispatcher);
    void HandleSensitivityQuery(Dispatcher& dispatcher);
    void HandleLoopBandwidth(Dispatcher& dispatcher);
    void HandleLoopBandwidthQuery(Dispatcher& dispatcher);
    void HandleTriggerThreshold(Dispatcher& dispatcher);
    void HandleTriggerThresholdQuery(Dispatcher& dispatcher);
    void HandleTriggerTerminated(Dispatcher& dispatcher);
    void HandleTriggerCalibrationDateQuery(Dispatcher& dispatcher);
    void HandleTriggerCalibrationDeltaQuery(Dispatcher& dispatcher);

    // The keywords of CLOCk:SOURce (true: internal) and CLOCk:OUTPut:SOURce (true:
    // external), of the bandwidth presets and of the lock-detect sensitivities.
    static const Ksm7100FwKeywordTable<bool>& ReferenceSources();
    static const Ksm7100FwKeywordTable<bool>& OutputSources();
    static const Ksm7100FwKeywordTable<int>& BandwidthPresets();
    static const Ksm7100FwKeywordTable<int>& Sensitivities();

    // Set by ResetSettings, from the constructor on.
    double m_Frequency;
    uint32_t m_Multiplier;
    uint32_t m_Divider;
    bool m_ExternalReference;
    bool m_PllBypass;
    bool m_SettingsPending;
    // The last programming at the end of a transaction failed.
    bool m_ApplyFailed;
};

} // namespace VeltraneKsm7100
