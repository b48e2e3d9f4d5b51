#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The TRIGger commands, none registered yet, and the routing of the trigger outputs
// that *RST puts back.
class Ksm7100FwTriggerHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;

    // Routes sequencer trigger i to trigger output i; there are no trigger outputs yet.
    void ResetTriggerOutputChannels();

    // *RST's last step: the routing, once the source assignments are reset.
    void ReapplyAfterReset() override;
};

} // namespace VeltraneKsm7100
