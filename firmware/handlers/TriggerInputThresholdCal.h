#pragma once

#include "firmware/services/SourceManager.h"
#include "InputThresholdCalOf.h"
#include "ksm7100lib/trigger/TriggerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of trigger input n: source "TRIGGER" + n. The temporary event
// that watches the input switches its LED on, as every event does; the search leaves
// the input switched as it found it, so an input that was off is switched off again.
class TriggerInputThresholdCal : public InputThresholdCalOf<TriggerInput, &SourceManager::FormatTriggerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;

protected:
    std::function<void()> KeepInputState() override
    {
        if (!GetInput().IsLedDisabled())
            return {};
        return [this] { GetInput().SetLedDisabled(true); };
    }
};

} // namespace VeltraneKsm7100
