#pragma once

#include "Ksm7100FwHandlerGroup.h"

#include <string>

namespace VeltraneKsm7100
{

// The CALibration commands (all hidden): raw DAC fractions for the generator outputs'
// levels, swing and trip window and for the threshold DACs of trigger and analyzer
// inputs, solid-state switch modules and the clock module, the delay settings of
// generator and solid-state switch modules and the generators' delay calibration.
// Every handler checks the clock first. In CALibration:GENerator# the suffix counts
// outputs for OFFSet, SWINg and TRIP and modules for DELay and DELay:CALibrate.
class Ksm7100FwCalibrationHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwCalibrationHandlers(const Ksm7100FwHandlerContext& context);

private:
    static Commands MakeCommands();

    void HandleOffset(Dispatcher& dispatcher);
    void HandleSwing(Dispatcher& dispatcher);
    void HandleTrip(Dispatcher& dispatcher);
    void HandleDelay(Dispatcher& dispatcher);
    void HandleDelayCalibration(Dispatcher& dispatcher);
    void HandleTriggerInputThreshold(Dispatcher& dispatcher);
    void HandleAnalyzerThreshold(Dispatcher& dispatcher);
    void HandleSolidStateSwitchDelay(Dispatcher& dispatcher);
    void HandleSolidStateSwitchTriggerThreshold(Dispatcher& dispatcher);
    void HandleClockTriggerThreshold(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
