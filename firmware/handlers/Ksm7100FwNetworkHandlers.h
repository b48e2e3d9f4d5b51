#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The NETWork commands; none is registered yet.
class Ksm7100FwNetworkHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;
};

} // namespace VeltraneKsm7100
