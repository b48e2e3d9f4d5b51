#pragma once

#include "Ksm7100FwHandlerGroup.h"

#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// The firmware's fourteen handler groups, made with the context in their fixed order:
// Clock, Generator, Trigger, Common, Analyzer, Calibration, Debug, Diagnostic, Event,
// Network, Recorder, Relay, SolidStateSwitch, Sequencer. That is the order in which
// their headers are registered and listed and in which the context's list runs their
// hooks. The groups live as long as the caller keeps them.
std::vector<std::shared_ptr<Ksm7100FwHandlerGroup>> MakeAllHandlerGroups(const Ksm7100FwHandlerContext& context);

} // namespace VeltraneKsm7100
