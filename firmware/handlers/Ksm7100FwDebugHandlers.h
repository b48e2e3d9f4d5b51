#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The hidden DEBug commands.
class Ksm7100FwDebugHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwDebugHandlers(const Ksm7100FwHandlerContext& context);

private:
    static Commands CommandTable();

    // DEBug:SLAVe:RESet: "*RST" to the second frame, without the HardwareMutex.
    void HandleSlaveReset(Dispatcher& dispatcher);
    // DEBug:SLAVe:IDN?: the second frame's reply to "*IDN?" under the HardwareMutex
    // (up to the link's 30 s), answered as a string once the mutex is released.
    void HandleSlaveIdnQuery(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
