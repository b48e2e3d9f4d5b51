#pragma once

#include "platform/WaitClock.h"

#include <chrono>
#include <mutex>

namespace Ksm7100Test
{

// A virtual clock in place of the steady clock of the hardware waits, for as long as
// it lives (one at a time). Its time starts at the steady clock's reading and moves
// only in three ways:
// - each reading (WaitClock::Now) moves it on by the step, as polling takes time on a
//   real machine: a loop that polls without pause reaches its deadline (with the
//   default step of 1 ms, a 5000 ms time-out after about 5000 polls);
// - a sleep moves it to the sleep's end at once (when that is later) and returns;
// - Advance moves it on by hand.
// Several threads that sleep at the same time each move it to their own end, so a sleep
// never ends early and the time never runs back, but a sleep may end later than asked
// (as on a busy machine). Waits not on this clock (condition variables, sockets) still
// take real time. Make it before the objects that wait, and let it end after them.
class TestClock : public VeltraneInstrument::WaitClock::Source
{
public:
    using TimePoint = VeltraneInstrument::WaitClock::TimePoint;
    using Duration = VeltraneInstrument::WaitClock::Duration;

    static constexpr std::chrono::milliseconds kDefaultStep {1};

    explicit TestClock(Duration step = kDefaultStep);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    TimePoint Now() override;
    void SleepUntil(TimePoint end) override;
    void Advance(Duration length);
    // From now on each reading moves the clock on by step.
    void SetStep(Duration step);

    // The time since the clock was made, read without moving it on.
    Duration Elapsed() const;

private:
    mutable std::mutex m_Mutex;
    Duration m_Step;
    const TimePoint m_Start;
    TimePoint m_Now;
};

} // namespace Ksm7100Test
