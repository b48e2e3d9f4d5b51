#pragma once

#include "WaitClock.h"

namespace VeltraneSimulation
{

// A period during which a simulated device answers "busy". It is counted either in
// polls (the next N looks at the device see it busy: deterministic and fast) or in
// time (busy until a deadline on the WaitClock, the clock the drivers wait on). A
// negative length never ends.
class BusyPeriod
{
public:
    void Start(long length, bool timeBased);
    void Clear();

    // One look at the device, as a status poll makes it: true while busy. In poll
    // counting this uses up one poll.
    bool Poll();
    // Whether the device is busy now, without using up a poll.
    bool IsBusy() const;
    bool IsTimeBased() const { return m_TimeBased; }

private:
    bool m_TimeBased = false;
    bool m_Forever = false;
    long m_PollsLeft = 0;
    VeltraneInstrument::WaitClock::TimePoint m_Deadline {};
};

} // namespace VeltraneSimulation
