/*
 * A sleep becomes one advance of virtual time; an end already passed advances nothing more.
 */
#include "FuzzClock.h"

#include <chrono>

namespace Ksm7100Fuzz
{

FuzzClock::FuzzClock() : TestClock(std::chrono::milliseconds(1)) {}

void FuzzClock::SleepUntil(TimePoint end)
{
    const TimePoint reading = Now();
    if (end > reading)
        Advance(end - reading);
}

} // namespace Ksm7100Fuzz
