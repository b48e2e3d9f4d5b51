#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The TRIGger commands: the trigger inputs (threshold, termination, identity, location,
// calibration) and outputs (which sequencer trigger line feeds them, the line's
// polarity, the common pulse length), and the routing of the outputs that *RST puts
// back. INPut# and OUTPut# count the inputs and outputs of all trigger modules in slot
// order, two a module; the settings of a line belong to the line numbered like the
// output. The set commands check the clock first. Setting a threshold or termination
// enables the input (its LED); CHANnel and POLarity switch the output on.
class Ksm7100FwTriggerHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwTriggerHandlers(const Ksm7100FwHandlerContext& context);
    ~Ksm7100FwTriggerHandlers() override = default;

    // Routes sequencer trigger line i to trigger output i, for every output; switches
    // none on and changes no polarity.
    void ResetTriggerOutputChannels();

    // *RST's last step: the routing, once the source assignments are reset.
    void ReapplyAfterReset() override;

    // The polarities as POLarity takes and POLarity? answers them (true: positive).
    static const Ksm7100FwKeywordTable<bool>& Polarities();

private:
    static Commands MakeCommands();

    void HandleInputTerminated(Dispatcher& dispatcher);
    void HandleInputThreshold(Dispatcher& dispatcher);
    void HandleInputThresholdQuery(Dispatcher& dispatcher);
    void HandleChannel(Dispatcher& dispatcher);
    // EVENt puts one named event on the output's line (the source manager's list);
    // EVENt? answers the first name, or 0 for none; EVENt:ASSIgned? whether there is one.
    void HandleEvent(Dispatcher& dispatcher);
    void HandleEventQuery(Dispatcher& dispatcher);
    void HandleEventAssignedQuery(Dispatcher& dispatcher);
    // The event list of output n (the suffix), after FinishCommand.
    std::vector<std::string> OutputEvents(Dispatcher& dispatcher);
    void HandlePolarity(Dispatcher& dispatcher);
    void HandlePolarityQuery(Dispatcher& dispatcher);
    void HandlePulseLength(Dispatcher& dispatcher);
    void HandlePulseLengthQuery(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
