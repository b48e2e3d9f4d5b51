/*
 * Gives the program its time and its waits, from the steady clock or from an installed source that
 * replaces both. Each call loads the source once, so one call never mixes two clocks.
 */
#include "WaitClock.h"

#include <atomic>
#include <thread>

namespace VeltraneInstrument
{

namespace
{

// nullptr: the steady clock.
std::atomic<WaitClock::Source*> s_Source {nullptr};

} // namespace

WaitClock::TimePoint WaitClock::Now()
{
    Source* const source = s_Source.load(std::memory_order_acquire);
    return source == nullptr ? std::chrono::steady_clock::now() : source->Now();
}

void WaitClock::SleepUntil(TimePoint end)
{
    Source* const source = s_Source.load(std::memory_order_acquire);
    if (source == nullptr)
        std::this_thread::sleep_until(end);
    else
        source->SleepUntil(end);
}

void WaitClock::SleepFor(Duration length)
{
    Source* const source = s_Source.load(std::memory_order_acquire);
    if (source == nullptr)
        std::this_thread::sleep_for(length);
    else
        source->SleepUntil(source->Now() + length);
}

// The source is not owned and must outlive its use here; nullptr returns to the steady clock.
void WaitClock::Install(Source* source)
{
    s_Source.store(source, std::memory_order_release);
}

} // namespace VeltraneInstrument
