#pragma once

#include "InputThresholdCalOf.h"
#include "SourceManager.h"
#include "trigger/TriggerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of trigger input n: source "TRIGGER" + n.
class TriggerInputThresholdCal : public InputThresholdCalOf<TriggerInput, &SourceManager::FormatTriggerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;
};

} // namespace VeltraneKsm7100
