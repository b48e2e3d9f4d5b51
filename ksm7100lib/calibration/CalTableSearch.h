#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The arithmetic the calibration tables share.
namespace CalTableSearch
{

// The segment s (0 <= s <= n - 2) of v[s], v[s + 1] that holds q: the first one with
// v[s] <= q <= v[s + 1]; else 0 when q lies below v[0], or n - 2 when q >= v[n - 2]
// (extrapolation). Otherwise, and for a q that is not a number, InternalCodeException
// "Unable to find a suitable range". v holds at least two values.
std::size_t FindSegment(const std::vector<double>& v, double q);

// The x at which the line through (x0, y0) and (x1, y1) reaches v. A flat segment
// (y0 == y1) reaches v nowhere or everywhere: "Unable to find a suitable range".
double InverseOnSegment(double x0, double x1, double y0, double y1, double v);

// InternalCodeException "Cal table corrupted (equal neighbouring <name>)" when two
// neighbouring values are equal: the interpolation would divide by zero.
void RequireDistinctNeighbours(const std::vector<double>& v, const std::string& name);

} // namespace CalTableSearch

} // namespace VeltraneKsm7100
