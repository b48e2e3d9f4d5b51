#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

namespace VeltraneKsm7100
{

// The RELay commands: the relay switches of the relay modules, two a module, numbered
// across the instrument in slot order (RELay0 and RELay1 the first module's). No
// handler checks the clock; a path setting holds the HardwareMutex while the relay is
// paced and its contacts confirm the new path.
class Ksm7100FwRelayHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwRelayHandlers(const Ksm7100FwHandlerContext& context);

    // What RTYPE? answers for a relay type: 0, 1, and "UNKNown" for any other.
    static const Ksm7100FwKeywordTable<int>& RelayTypes();

private:
    static Commands MakeCommands();

    void HandlePath(Dispatcher& dispatcher);
    void HandlePathSynchronous(Dispatcher& dispatcher);
    void HandlePathQuery(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
