#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <memory>

namespace VeltraneKsm7100
{

class ClockModule;

// The CLOCk commands. The five commands that define the clock (FREQuency, SOURce,
// PLL:BYPass, MULTiplier, DIVider) only store their request in the clock module
// (ClockModule::Request...) and mark the transaction's clock pending: the end of the
// transaction programs all five stored values together. The queries answer the clock
// module's own state, so a request shows only once applied. The group answers to the
// clock check of its context as well; its own handlers never check.
class Ksm7100FwClockHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwClockHandlers(const Ksm7100FwHandlerContext& context);

    // The context's clock check (Ksm7100FwClockCheck).
    void CheckClockRunning();
    void EnsureClockRunning();

    // Under the HardwareMutex: looks the clock module up, refuses while the sequencer
    // is not stopped ("Clock cannot be stopped while sequencer is running"), then
    // ClockModule::ApplyRequest: the stored values handed over and, unless the last
    // programming failed, programmed. A failed programming is marked in the clock
    // module, so that the next clock check programs again and reports, logged at
    // WARNING and thrown as OperationFailedException "Clock failed to start
    // (<reason>)", which files it for the client whose transaction ended. While the
    // mark stands, the settings are only handed over and nothing is thrown.
    void ApplyClockSettings();

    // End of a transaction: ApplyClockSettings when a clock-defining command ran.
    void ApplyPendingSettings() override;
    void ClearPending() override;
    // *RST: the stored values, the failure mark and the pending mark back to their
    // defaults; no hardware.
    void ResetSettings() override;

private:
    static Commands MakeCommands();

    // A clock-defining command: store(ClockModule&) on the clock module, when the
    // instrument has one, and the pending mark. No mutex and no look-up: without a clock
    // module, the end of the transaction reports its absence.
    template <typename Store>
    void Request(Store store)
    {
        if (m_Clock)
            store(*m_Clock);
        m_SettingsPending = true;
    }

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
    void HandleOutputSourceQuery(Dispatcher& dispatcher);
    void HandleMultiplier(Dispatcher& dispatcher);
    void HandleDivider(Dispatcher& dispatcher);
    void HandleSensitivity(Dispatcher& dispatcher);
    void HandleSensitivityQuery(Dispatcher& dispatcher);
    void HandleLoopBandwidth(Dispatcher& dispatcher);
    void HandleLoopBandwidthQuery(Dispatcher& dispatcher);
    void HandleTriggerThreshold(Dispatcher& dispatcher);
    void HandleTriggerThresholdQuery(Dispatcher& dispatcher);
    void HandleTriggerCalibrationDateQuery(Dispatcher& dispatcher);
    void HandleTriggerCalibrationDeltaQuery(Dispatcher& dispatcher);

    // The keywords of CLOCk:SOURce (true: internal) and CLOCk:OUTPut:SOURce (true:
    // external), of the bandwidth presets and of the lock-detect sensitivities.
    static const Ksm7100FwKeywordTable<bool>& ReferenceSources();
    static const Ksm7100FwKeywordTable<bool>& OutputSources();
    static const Ksm7100FwKeywordTable<int>& BandwidthPresets();
    static const Ksm7100FwKeywordTable<int>& Sensitivities();

    // The clock module that keeps the requests; none on an instrument without one.
    std::shared_ptr<ClockModule> m_Clock;
    // A clock-defining command ran in the transaction.
    bool m_SettingsPending = false;
};

} // namespace VeltraneKsm7100
