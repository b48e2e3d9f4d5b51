/*
 * Keeps a simulated device's busy state as an endless, poll-counted or timed period. Start picks
 * the form, IsBusy judges it against the counter or the clock, and Poll does the same but also
 * spends one count.
 */
#include "simulation/BusyPeriod.h"

namespace VeltraneSimulation
{

void BusyPeriod::Start(long length, bool timeBased)
{
    m_TimeBased = timeBased;
    m_Forever = length < 0;
    m_PollsLeft = timeBased ? 0 : length;
    m_Deadline = timeBased ? VeltraneInstrument::WaitClock::Now() + std::chrono::microseconds(length)
                           : VeltraneInstrument::WaitClock::TimePoint {};
}

void BusyPeriod::Clear()
{
    m_Forever = false;
    m_PollsLeft = 0;
    m_Deadline = {};
}

bool BusyPeriod::IsBusy() const
{
    if (m_Forever)
        return true;
    if (m_TimeBased)
        return VeltraneInstrument::WaitClock::Now() < m_Deadline;
    return m_PollsLeft > 0;
}

bool BusyPeriod::Poll()
{
    // Judged before the decrement, so a count of 2 answers true, true, false.
    const bool busy = IsBusy();
    if (busy && !m_Forever && !m_TimeBased)
        --m_PollsLeft;
    return busy;
}

} // namespace VeltraneSimulation
