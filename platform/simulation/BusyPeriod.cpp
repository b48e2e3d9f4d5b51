#include "BusyPeriod.h"

namespace VeltraneSimulation
{

void BusyPeriod::Start(long length, bool timeBased)
{
    m_TimeBased = timeBased;
    m_Forever = length < 0;
    m_PollsLeft = timeBased ? 0 : length;
    m_Deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeBased ? length : 0);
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
        return std::chrono::steady_clock::now() < m_Deadline;
    return m_PollsLeft > 0;
}

bool BusyPeriod::Poll()
{
    const bool busy = IsBusy();
    if (busy && !m_Forever && !m_TimeBased)
        --m_PollsLeft;
    return busy;
}

} // namespace VeltraneSimulation
