/*
 * Keeps a virtual time under a mutex and installs itself as the source of WaitClock, with an
 * atomic flag that admits one clock at a time.
 */
#include "TestClock.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace Ksm7100Test
{

namespace
{

std::atomic<bool> s_Installed {false};

} // namespace

TestClock::TestClock(Duration step) : m_Step(step), m_Start(std::chrono::steady_clock::now()), m_Now(m_Start)
{
    // A second clock throws here and its destructor never runs, so the first one stays installed.
    if (s_Installed.exchange(true))
        throw std::logic_error("A test clock is already in use");
    VeltraneInstrument::WaitClock::Install(this);
}

TestClock::~TestClock()
{
    VeltraneInstrument::WaitClock::Install(nullptr);
    // Cleared last, so that this destructor cannot uninstall a clock made after it.
    s_Installed = false;
}

TestClock::TimePoint TestClock::Now()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Taken before the step, so the first reading equals m_Start unless the clock was moved
    // before.
    const TimePoint reading = m_Now;
    m_Now += m_Step;
    return reading;
}

void TestClock::SleepUntil(TimePoint end)
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (end > m_Now)
            m_Now = end;
    }
    std::this_thread::yield();
}

void TestClock::SetStep(Duration step)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Step = step;
}

void TestClock::Advance(Duration length)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Now += length;
}

TestClock::Duration TestClock::Elapsed() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Now - m_Start;
}

} // namespace Ksm7100Test
