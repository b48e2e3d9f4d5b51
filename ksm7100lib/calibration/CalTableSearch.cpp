/*
 * Locates the segment for a value and inverts the line through it, for tables of one and two
 * dimensions alike.
 */
#include "calibration/CalTableSearch.h"

#include "common/InternalCodeException.h"

namespace VeltraneKsm7100
{

namespace CalTableSearch
{

namespace
{

[[noreturn]] void ThrowNoRange()
{
    throw VeltraneInstrument::InternalCodeException("Unable to find a suitable range");
}

} // namespace

std::size_t FindSegment(const std::vector<double>& v, double q)
{
    const std::size_t n = v.size();
    for (std::size_t s = 0; s + 1 < n; ++s)
        if (v[s] <= q && q <= v[s + 1])
            return s;
    // Reached only when no segment holds q: for {0, 10, 20}, q = -5 gives 0 and q = 25 gives 1. A
    // NaN fails these comparisons too and ends in the throw.
    if (n >= 2 && q <= v[0])
        return 0;
    if (n >= 2 && q >= v[n - 2])
        return n - 2;
    ThrowNoRange();
}

double InverseOnSegment(double x0, double x1, double y0, double y1, double v)
{
    if (y0 == y1)
        ThrowNoRange();
    // Distance in y divided by the slope: from (0, 1) to (10, 3), v = 2 gives 0 + 1 / 0.2 = 5.
    return x0 + (v - y0) / ((y1 - y0) / (x1 - x0));
}

void RequireDistinctNeighbours(const std::vector<double>& v, const std::string& name)
{
    for (std::size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] == v[i + 1])
            throw VeltraneInstrument::InternalCodeException("Cal table corrupted (equal neighbouring " + name + ")");
}

} // namespace CalTableSearch

} // namespace VeltraneKsm7100
