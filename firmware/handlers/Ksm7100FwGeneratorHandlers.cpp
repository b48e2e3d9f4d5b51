#include "Ksm7100FwGeneratorHandlers.h"

namespace VeltraneKsm7100
{

void Ksm7100FwGeneratorHandlers::ApplyPendingSettings() {}

void Ksm7100FwGeneratorHandlers::ClearPending() {}

void Ksm7100FwGeneratorHandlers::ResetSettings() {}

} // namespace VeltraneKsm7100
