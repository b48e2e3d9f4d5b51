#pragma once

#include "calibration/CalData.h"

#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// A calibration surface z over an x and a y axis, read from a blob: NX, NY, the NX x
// values, the NY y values, then NX rows of NY z values (row i holds z at x[i] along
// the y axis). Interpolation is bilinear with the segment rules of the 1-D table. Only
// a table that passed validation after its Read is usable; until then the
// interpolations and z accessors throw InvalidOperationException
// "Cannot use cal table (no data)".
class CalTable2Dim
{
public:
    CalTable2Dim() = default;
    virtual ~CalTable2Dim() = default;

    void Clear();
    void Read(CalWords words, unsigned int& position);
    // At least two values on each axis, NX rows of NY values, no two equal
    // neighbouring axis values; InternalCodeException "Cal table corrupted (...)".
    void Validate();
    bool IsValid() const { return m_Valid; }

    unsigned int GetXSize() const;
    unsigned int GetYSize() const;
    void GetXAxis(std::vector<double>& out) const;
    void GetYAxis(std::vector<double>& out) const;
    double GetZ(unsigned int xIndex, unsigned int yIndex) const;
    void GetZAlongY(unsigned int xIndex, std::vector<double>& out) const;
    void GetZAlongX(unsigned int yIndex, std::vector<double>& out) const;

    double Interpolate(double x, double y) const;
    // z along the y axis at x (NY values), and along the x axis at y (NX values).
    void InterpolateZAlongY(std::vector<double>& out, double x) const;
    void InterpolateZAlongX(std::vector<double>& out, double y) const;
    // The y (or x) at which z is reached at the given x (or y); a flat segment there
    // gives InternalCodeException "Unable to find a suitable range".
    double InverseInterpolateY(double x, double z) const;
    double InverseInterpolateX(double y, double z) const;

private:
    void RequireValid() const;
    // The axis value at which the z values along that axis reach z.
    static double InverseAlong(const std::vector<double>& axis, const std::vector<double>& zs, double z);

    bool m_Valid = false;
    std::vector<double> m_XAxis;
    std::vector<double> m_YAxis;
    std::vector<std::shared_ptr<std::vector<double>>> m_Rows;
};

} // namespace VeltraneKsm7100
