/*
 * Spins until the current spacing has passed, then adapts the factor for the next call and takes a
 * new time stamp.
 */
#include "board/RetriggerDelay.h"

#include <sched.h>

namespace VeltraneKsm7100
{

namespace
{

constexpr int kMaximumFactor = 5;

} // namespace

RetriggerDelay::RetriggerDelay(int delayMs, bool progressive) : m_DelayMs(delayMs), m_Progressive(progressive) {}

void RetriggerDelay::Wait()
{
    bool waited = false;
    while (true)
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            VeltraneInstrument::WaitClock::Now() - m_LastTime);
        // Elapsed time is cut to whole milliseconds, so the wait is not shortened by rounding. A
        // 10 ms delay at factor 3 ends at 30.
        if (elapsed.count() >= static_cast<long long>(m_DelayMs) * m_Factor)
            break;
        sched_yield();
        waited = true;
    }
    AdjustFactor(waited);
    m_LastTime = VeltraneInstrument::WaitClock::Now();
}

void RetriggerDelay::AdjustFactor(bool raise)
{
    if (!m_Progressive)
        return;
    if (!raise)
        m_Factor = 1;
    else if (m_Factor < kMaximumFactor)
        ++m_Factor;
}

} // namespace VeltraneKsm7100
