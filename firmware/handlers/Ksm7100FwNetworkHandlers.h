#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

namespace VeltraneKsm7100
{

// The NETWork commands: the stored systemd-networkd configuration of the two LAN
// interfaces (INTerface1 is eth1, INTerface2 eth0), the addresses they hold now, and
// the factory reset. The files, their checks, their lock and their application are the
// network configuration functions of common/; this group adds only its own character
// tests, made first so that their messages come in a fixed order (gateway, address,
// mask or address with prefix). None of the handlers checks the clock.
class Ksm7100FwNetworkHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwNetworkHandlers(const Ksm7100FwHandlerContext& context);

private:
    static Commands MakeCommands();

    void HandleReset(Dispatcher& dispatcher);
    void HandleConfigure(Dispatcher& dispatcher);
    void HandleConfigureModeQuery(Dispatcher& dispatcher);
    void HandleIpQuery(Dispatcher& dispatcher);

    // True: DHCP; the answer of CONFigure:MODE?.
    static const Ksm7100FwKeywordTable<bool>& Modes();
};

} // namespace VeltraneKsm7100
