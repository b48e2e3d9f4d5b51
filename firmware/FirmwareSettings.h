#pragma once

#include "ScpiRequestSchedulerSettings.h"

#include <cstdint>

namespace VeltraneKsm7100
{

// The values the service starts with that a simulated instrument may change: the TCP
// port and the SCPI engine's fixed waits. The board always runs with the built-in values
// (port 5025, the schedulers' defaults). On the simulated instrument the "firmware"
// section of the description (instrument.json) may give any of them, so that several
// services run side by side on one machine and soak tests wait less.
struct FirmwareSettings
{
    std::uint16_t tcpPort;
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
