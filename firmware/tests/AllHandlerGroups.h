#pragma once

// The firmware's fourteen handler groups, made in the order and with the context
// Ksm7100Firmware::CreateScpiComponents gives them: the order in which their headers are
// registered and listed. The groups made after the clock group find it in the context.
#include "Ksm7100FwAnalyzerHandlers.h"
#include "Ksm7100FwCalibrationHandlers.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "Ksm7100FwDiagnosticHandlers.h"
#include "Ksm7100FwEventHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "Ksm7100FwNetworkHandlers.h"
#include "Ksm7100FwRecorderHandlers.h"
#include "Ksm7100FwRelayHandlers.h"
#include "Ksm7100FwSequencerHandlers.h"
#include "Ksm7100FwSolidStateSwitchHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"

#include <memory>
#include <vector>

namespace Ksm7100Test
{

inline std::vector<std::shared_ptr<VeltraneKsm7100::Ksm7100FwHandlerGroup>>
MakeAllHandlerGroups(VeltraneKsm7100::Ksm7100FwHandlerContext& context)
{
    using namespace VeltraneKsm7100;
    const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
    context.clockHandlers = clock;
    return {clock,
            std::make_shared<Ksm7100FwGeneratorHandlers>(context),
            std::make_shared<Ksm7100FwTriggerHandlers>(context),
            std::make_shared<Ksm7100FwCommonHandlers>(context),
            std::make_shared<Ksm7100FwAnalyzerHandlers>(context),
            std::make_shared<Ksm7100FwCalibrationHandlers>(context),
            std::make_shared<Ksm7100FwDebugHandlers>(context),
            std::make_shared<Ksm7100FwDiagnosticHandlers>(context),
            std::make_shared<Ksm7100FwEventHandlers>(context),
            std::make_shared<Ksm7100FwNetworkHandlers>(context),
            std::make_shared<Ksm7100FwRecorderHandlers>(context),
            std::make_shared<Ksm7100FwRelayHandlers>(context),
            std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(context),
            std::make_shared<Ksm7100FwSequencerHandlers>(context)};
}

} // namespace Ksm7100Test
