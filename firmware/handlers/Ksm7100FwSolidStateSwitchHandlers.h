#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

namespace VeltraneKsm7100
{

// The SOLidstateswitch commands: the solid-state switch modules and their one switch
// each (SOLidstateswitch# names both module # and switch #). Every command acts at
// once; only SWITch:SEQuencer:CHANnel and SWITch:SEQuencer:DELay (and its query) check
// the clock. The front-panel headers carry the mnemonic "FRONtpaneloverrive".
class Ksm7100FwSolidStateSwitchHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwSolidStateSwitchHandlers(const Ksm7100FwHandlerContext& context);

    // The control sources in the order CONTrol tries them.
    static const Ksm7100FwKeywordTable<int>& ControlSources();
    static const Ksm7100FwKeywordTable<bool>& Sensitivities();

private:
    static Commands MakeCommands();

    void HandleControl(Dispatcher& dispatcher);
    void HandleSequencerChannel(Dispatcher& dispatcher);
    void HandleDelay(Dispatcher& dispatcher);
    void HandleDelayQuery(Dispatcher& dispatcher);
    void HandlePath(Dispatcher& dispatcher);
    void HandlePathQuery(Dispatcher& dispatcher);
    void HandleThreshold(Dispatcher& dispatcher);
    void HandleThresholdQuery(Dispatcher& dispatcher);
    void HandleClearOverride(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
