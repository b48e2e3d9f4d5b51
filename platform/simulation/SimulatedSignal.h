#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace VeltraneSimulation
{

// The levels of a connector's two legs, in volts.
struct SignalLegs
{
    double p = 0;
    double n = 0;
};

// What a comparator is given: the levels the signal visits, and the least swing that
// makes it toggle.
struct ComparatorSignal
{
    std::vector<SignalLegs> levels {SignalLegs {}};
    double sensitivity = 0;
};

// Half the spread of the comparator inputs over the levels (P - N when differential,
// P when single-ended).
inline double SignalSwing(const std::vector<SignalLegs>& levels, bool differential)
{
    if (levels.empty())
        return 0;
    double lowest = HUGE_VAL;
    double highest = -HUGE_VAL;
    for (const SignalLegs& legs : levels)
    {
        const double input = differential ? legs.p - legs.n : legs.p;
        lowest = std::min(lowest, input);
        highest = std::max(highest, input);
    }
    return (highest - lowest) / 2;
}

} // namespace VeltraneSimulation
