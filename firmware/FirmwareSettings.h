#pragma once

#include "platform/SettingsSource.h"
#include "scpilib/ScpiRequestSchedulerSettings.h"

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// The values the service starts with that its settings source may change: the TCP port,
// the address the listeners bind to and the SCPI engine's fixed waits. The board's
// source gives none of them, so it runs with the built-in values (port 5025, the
// schedulers' defaults) on every address; a simulated instrument listens on loopback
// only, and the "firmware" section of its description (instrument.json) may give any
// of the others, so that several services run side by side on one machine and soak
// tests wait less.
struct FirmwareSettings
{
    std::uint16_t tcpPort;
    // The IPv4 address the TCP and VXI-11 listeners bind to.
    std::string listenAddress;
    VeltraneInstrument::ScpiRequestSchedulerSettings requestScheduler;
    int responseEnqueueWaitMs;

    // The built-in values.
    FirmwareSettings();

    // The settings of this start: the built-in values, changed by what the source's
    // "firmware" section gives. A value of the wrong type or out of range is logged
    // (WARNING) and the built-in one kept.
    static FirmwareSettings Read(const VeltraneInstrument::SettingsSource& source);
    // The same from the platform of this process.
    static FirmwareSettings Read();
};

} // namespace VeltraneKsm7100
