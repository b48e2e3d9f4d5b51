#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The EVENts commands; none is registered yet.
class Ksm7100FwEventHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;
};

} // namespace VeltraneKsm7100
