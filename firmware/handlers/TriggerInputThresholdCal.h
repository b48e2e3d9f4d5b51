#pragma once

#include "InputThresholdCalOf.h"
#include "Ksm7100FwTriggerHandlers.h"
#include "trigger/TriggerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of trigger input n: source "TRIGGER" + n.
class TriggerInputThresholdCal : public InputThresholdCalOf<TriggerInput, &Ksm7100FwTriggerHandlers::TriggerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;
};

} // namespace VeltraneKsm7100
