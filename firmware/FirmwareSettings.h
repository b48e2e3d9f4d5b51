#pragma once

#include "ScpiRequestSchedulerSettings.h"

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// The values the service starts with that a simulated instrument may change: the TCP
// port and the SCPI engine's fixed waits. The board always runs with the built-in values
// (port 5025, the schedulers' defaults), listening on every address; the simulated
// instrument listens on loopback only, so it stays off the host's networks. On the simulated instrument the "firmware"
// section of the description (instrument.json) may give any of them, so that several
// services run side by side on one machine and soak tests wait less.
struct FirmwareSettings
{
    std::uint16_t tcpPort;
    // The IPv4 address the TCP and VXI-11 listeners bind to.
    std::string listenAddress;
    VeltraneInstrument::ScpiRequestSchedulerSettings requestScheduler;
    int responseEnqueueWaitMs;

    // The built-in values.
    FirmwareSettings();

    // The settings of this start: the built-in values, changed on the simulated instrument
    // by what its description gives. A value of the wrong type or out of range is logged
    // (WARNING) and the built-in one kept.
    static FirmwareSettings Read();
};

} // namespace VeltraneKsm7100
