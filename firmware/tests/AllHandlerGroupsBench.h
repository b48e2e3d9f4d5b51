#pragma once

#include "firmware/handlers/Ksm7100FwAllHandlerGroups.h"
#include "HandlerGroupBench.h"

namespace Ksm7100Test
{

// The bench with the firmware's fourteen handler groups, made as the firmware makes them.
class AllHandlerGroupsBench : public HandlerGroupBench
{
protected:
    void MakeGroups(VeltraneKsm7100::Ksm7100FwHandlerContext& context) override
    {
        m_Groups = VeltraneKsm7100::MakeAllHandlerGroups(context);
    }
};

} // namespace Ksm7100Test
