#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The EVENts commands: named events defined, programmed, deleted, strobed and read
// through the event manager. Names are quoted strings compared byte for byte.
class Ksm7100FwEventHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwEventHandlers(const Ksm7100FwHandlerContext& context);

private:
    static Commands MakeCommands();

    void HandleCount(Dispatcher& dispatcher);
    void HandleIdentifier(Dispatcher& dispatcher);
    void HandleClear(Dispatcher& dispatcher);
    void HandleBit(Dispatcher& dispatcher);
    void HandleMask(Dispatcher& dispatcher);
    void HandleType(Dispatcher& dispatcher);
    void HandleTypeQuery(Dispatcher& dispatcher);
    void HandlePattern(Dispatcher& dispatcher);
    void HandleSource(Dispatcher& dispatcher);
    void HandleSourceQuery(Dispatcher& dispatcher);
    void HandleStrobe(Dispatcher& dispatcher);
    void HandleCurrentState(Dispatcher& dispatcher);
    void HandleLatchedState(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
