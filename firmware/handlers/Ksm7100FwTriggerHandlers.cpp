#include "Ksm7100FwTriggerHandlers.h"

namespace VeltraneKsm7100
{

void Ksm7100FwTriggerHandlers::ResetTriggerOutputChannels() {}

void Ksm7100FwTriggerHandlers::ReapplyAfterReset()
{
    ResetTriggerOutputChannels();
}

} // namespace VeltraneKsm7100
