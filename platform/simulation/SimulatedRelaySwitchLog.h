#pragma once

#include "WaitClock.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace VeltraneSimulation
{

// Every relay movement of the simulated instrument, with the time on the WaitClock at
// which the relay was driven to its new path: the relays of the relay modules and the
// output relays of the other modules on one timeline, so that a test measures the
// pacing from what the hardware saw. One list for the process (one instrument).
class SimulatedRelaySwitchLog
{
public:
    struct Switching
    {
        VeltraneInstrument::WaitClock::TimePoint time;
        unsigned channel; // SPI channel of the module: slot index + 1
        unsigned relay;
        unsigned path;
    };
    static constexpr std::size_t kKeptSwitchings = 4096;

    static SimulatedRelaySwitchLog& Instrument();

    // A relay driven to a path now, or at a time taken once for several relays that
    // one command moves together.
    void Record(unsigned channel, unsigned relay, unsigned path);
    void Record(VeltraneInstrument::WaitClock::TimePoint time, unsigned channel, unsigned relay, unsigned path);
    std::vector<Switching> Switchings() const;
    void Clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<Switching> m_Switchings;
};

} // namespace VeltraneSimulation
