#pragma once

#include <chrono>

namespace Ksm7100Test
{
class TestClock;
}

namespace VeltraneInstrument
{

// The clock of every wait on the hardware: the time-outs, the pauses and polls of the
// drivers, and the busy periods of the simulated hardware. It is the steady clock, in
// the firmware and the flash tool always; only a test may put a Ksm7100Test::TestClock
// in its place (testsupport/), so a long hardware time-out runs out in virtual time.
//
//     const WaitClock::TimePoint start = WaitClock::Now();
//     WaitClock::SleepFor(std::chrono::milliseconds(10));
//
// Safe to use from any thread.
class WaitClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    static TimePoint Now();
    static void SleepUntil(TimePoint end);
    static void SleepFor(Duration length);

    // What a test clock answers in place of the steady clock.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual TimePoint Now() = 0;
        virtual void SleepUntil(TimePoint end) = 0;
    };

private:
    friend class Ksm7100Test::TestClock;
    // The source of every later call; nullptr puts the steady clock back.
    static void Install(Source* source);
};

} // namespace VeltraneInstrument
