#pragma once

#include "calibration/CalData.h"

#include <vector>

namespace VeltraneKsm7100
{

// A calibration curve y over x, read from a blob: a count word N, then N pairs of
// floats (x, then y). Interpolation is linear between neighbouring points and
// extrapolates with the end segments. The table is usable (valid) only after a Read
// that passed validation; until then every interpolation throws
// InvalidOperationException "Cannot use cal table (no data)".
class CalTable1Dim
{
public:
    CalTable1Dim() = default;
    virtual ~CalTable1Dim() = default;

    void Clear();
    void Read(CalWords words, unsigned int& position);
    // At least two points, as many x as y values, no two equal neighbouring x values;
    // InternalCodeException "Cal table corrupted (...)" otherwise.
    void Validate();
    bool IsValid() const { return m_Valid; }
    unsigned int GetSize() const;
    void GetXValues(std::vector<double>& out) const;
    void GetYValues(std::vector<double>& out) const;

    double Interpolate(double x) const;
    // The x at which the curve reaches y; a flat segment there gives
    // InternalCodeException "Unable to find a suitable range".
    double InverseInterpolate(double y) const;

private:
    void RequireValid() const;

    bool m_Valid = false;
    std::vector<double> m_X;
    std::vector<double> m_Y;
};

} // namespace VeltraneKsm7100
