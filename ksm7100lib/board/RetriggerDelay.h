#pragma once

#include "platform/WaitClock.h"

namespace VeltraneKsm7100
{

// Keeps repeated switching actions a minimum time apart: Wait returns once delay x
// factor milliseconds have passed since the previous Wait returned (the first never
// waits). A progressive delay spaces a burst of back-to-back calls 1x, 2x, 3x, 4x and
// then 5x the delay apart; a call that finds the delay already past resets the
// spacing to 1x. Waiting is a busy loop that yields the processor.
class RetriggerDelay
{
public:
    RetriggerDelay(int delayMs, bool progressive);
    virtual ~RetriggerDelay() = default;

    void Wait();
    // Progressive only: true raises the factor (at most 5), false sets it to 1.
    void AdjustFactor(bool raise);
    int GetFactor() const { return m_Factor; }

private:
    int m_DelayMs;
    int m_Factor = 1;
    bool m_Progressive;
    VeltraneInstrument::WaitClock::TimePoint m_LastTime {};
};

} // namespace VeltraneKsm7100
