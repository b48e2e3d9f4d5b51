#pragma once

#include "testsupport/TestClock.h"

namespace Ksm7100Fuzz
{

// The firmware tests' virtual clock (a millisecond a reading, sleeps jumped over) for
// the targets that run the simulated instrument, without the yield of its sleep: a
// target runs on one thread, which a yield on a busy machine would only hand a time
// slice away from, once for each of the thousands of sleeps of a delay calibration.
// Made once, before the instrument, and ended after it.
class FuzzClock : public Ksm7100Test::TestClock
{
public:
    FuzzClock();

    void SleepUntil(TimePoint end) override;
};

} // namespace Ksm7100Fuzz
