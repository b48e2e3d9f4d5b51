/*
 * Keeps a bounded, mutex-guarded history of relay switchings for the whole process, oldest first.
 */
#include "simulation/SimulatedRelaySwitchLog.h"

namespace VeltraneSimulation
{

SimulatedRelaySwitchLog& SimulatedRelaySwitchLog::Instrument()
{
    static SimulatedRelaySwitchLog log;
    return log;
}

void SimulatedRelaySwitchLog::Record(unsigned channel, unsigned relay, unsigned path)
{
    // No lock is taken here, since the overload locks the mutex itself and std::mutex must not be
    // locked twice by one thread.
    Record(VeltraneInstrument::WaitClock::Now(), channel, relay, path);
}

void SimulatedRelaySwitchLog::Record(VeltraneInstrument::WaitClock::TimePoint time, unsigned channel, unsigned relay,
                                     unsigned path)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // At 4096 entries the oldest one makes room for the new.
    if (m_Switchings.size() >= kKeptSwitchings)
        m_Switchings.erase(m_Switchings.begin());
    m_Switchings.push_back({time, channel, relay, path});
}

std::vector<SimulatedRelaySwitchLog::Switching> SimulatedRelaySwitchLog::Switchings() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Switchings;
}

void SimulatedRelaySwitchLog::Clear()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Switchings.clear();
}

} // namespace VeltraneSimulation
