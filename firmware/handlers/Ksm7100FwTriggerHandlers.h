#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <string>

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
    // The source identifier of trigger input n, by which other groups name it.
    static std::string TriggerId(int n);

private:
    static Commands MakeCommands();

    void HandleInputTerminated(Dispatcher& dispatcher);
    void HandleInputThreshold(Dispatcher& dispatcher);
    void HandleInputThresholdQuery(Dispatcher& dispatcher);
    void HandleChannel(Dispatcher& dispatcher);
    void HandlePolarity(Dispatcher& dispatcher);
    void HandlePolarityQuery(Dispatcher& dispatcher);
    void HandlePulseLength(Dispatcher& dispatcher);
    void HandlePulseLengthQuery(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
