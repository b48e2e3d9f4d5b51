#pragma once

#include "Ksm7100FwHandlerGroup.h"

#include <string>

namespace VeltraneKsm7100
{

// The CALibration commands (all hidden): raw DAC fractions for the generator outputs'
// levels, swing and trip window and for the threshold DACs of trigger and analyzer
// inputs and the clock module, and the delay settings and delay calibration of
// generator modules. Every handler checks the clock first. In
// CALibration:GENerator# the suffix counts outputs for OFFSet, SWINg and TRIP and
// modules for DELay and DELay:CALibrate.
class Ksm7100FwCalibrationHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwCalibrationHandlers(const Ksm7100FwHandlerContext& context);

private:
    static Commands MakeCommands();
    // The row of a kind of component the instrument does not drive yet: its arguments
    // are read (a float, and for a delay an optional tap), the clock is checked, and
    // the look-up fails with "<messageStart>n found", n the suffix at its position.
    static Handler NotDriven(int suffixPosition, std::string messageStart, bool optionalTap);

    void HandleOffset(Dispatcher& dispatcher);
    void HandleSwing(Dispatcher& dispatcher);
    void HandleTrip(Dispatcher& dispatcher);
    void HandleDelay(Dispatcher& dispatcher);
    void HandleDelayCalibration(Dispatcher& dispatcher);
    void HandleTriggerInputThreshold(Dispatcher& dispatcher);
    void HandleAnalyzerThreshold(Dispatcher& dispatcher);
    void HandleClockTriggerThreshold(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
