/*
 * Builds the handler groups that the firmware works with, each from the same context, and hands
 * them to the caller as shared pointers to their common base class. The groups are made strictly
 * one after another, so the place of a line in the function decides when that group's constructor
 * runs. A further group therefore needs its own line at the place where its headers and hooks
 * belong.
 */
#include "Ksm7100FwAllHandlerGroups.h"

#include "Ksm7100FwAnalyzerHandlers.h"
#include "Ksm7100FwCalibrationHandlers.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "Ksm7100FwDiagnosticHandlers.h"
#include "Ksm7100FwEventHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwNetworkHandlers.h"
#include "Ksm7100FwRecorderHandlers.h"
#include "Ksm7100FwRelayHandlers.h"
#include "Ksm7100FwSequencerHandlers.h"
#include "Ksm7100FwSolidStateSwitchHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"

namespace VeltraneKsm7100
{

// One statement a group, so that each is made (and registers its headers) only once
// the one before it is whole.
std::vector<std::shared_ptr<Ksm7100FwHandlerGroup>> MakeAllHandlerGroups(const Ksm7100FwHandlerContext& context)
{
    // If a constructor throws, the vector releases the groups made so far and the exception
    // reaches the caller, which gets no partial list.
    std::vector<std::shared_ptr<Ksm7100FwHandlerGroup>> groups;
    groups.push_back(std::make_shared<Ksm7100FwClockHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwGeneratorHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwTriggerHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwCommonHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwAnalyzerHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwCalibrationHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwDebugHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwDiagnosticHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwEventHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwNetworkHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwRecorderHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwRelayHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(context));
    groups.push_back(std::make_shared<Ksm7100FwSequencerHandlers>(context));
    return groups;
}

} // namespace VeltraneKsm7100
