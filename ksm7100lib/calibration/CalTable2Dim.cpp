/*
 * Stores a calibration surface as two axes plus one row of z values per x value, and interpolates
 * it forwards and backwards. Read raises the valid flag only after Validate has accepted the
 * shape, which lets the lookups use index s + 1 and the rows without further size checks. The
 * inverse lookups first cut the surface at the fixed coordinate into a curve along the other axis,
 * then solve that curve for z.
 */
#include "calibration/CalTable2Dim.h"

#include "calibration/CalTableSearch.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::InternalCodeException;

namespace
{

void ReadFloats(const CalWords& words, unsigned int& position, unsigned count, std::vector<double>& out)
{
    for (unsigned i = 0; i < count; ++i)
        out.push_back(CalData::ReadFloat(words, position));
}

[[noreturn]] void ThrowInvalidIndex()
{
    throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid cal table data index");
}

} // namespace

void CalTable2Dim::Clear()
{
    m_Valid = false;
    m_XAxis.clear();
    m_YAxis.clear();
    m_Rows.clear();
}

void CalTable2Dim::Read(CalWords words, unsigned int& position)
{
    // The reads below append, so old contents must go first. This also drops the valid flag, so an
    // exception part-way leaves the table unusable.
    Clear();
    const unsigned nx = CalData::ReadWord(words, position);
    const unsigned ny = CalData::ReadWord(words, position);
    ReadFloats(words, position, nx, m_XAxis);
    ReadFloats(words, position, ny, m_YAxis);
    // The y index runs fastest: with nx = 2 and ny = 3 the floats are z(0,0), z(0,1), z(0,2),
    // z(1,0), z(1,1), z(1,2).
    for (unsigned i = 0; i < nx; ++i)
    {
        auto row = std::make_shared<std::vector<double>>();
        ReadFloats(words, position, ny, *row);
        m_Rows.push_back(row);
    }
    Validate();
    m_Valid = true;
}

void CalTable2Dim::Validate()
{
    if (m_XAxis.size() < 2)
        throw InternalCodeException("Cal table corrupted (less than two x-values)");
    if (m_YAxis.size() < 2)
        throw InternalCodeException("Cal table corrupted (less than two y-values)");
    if (m_Rows.size() != m_XAxis.size())
        throw InternalCodeException("Cal table corrupted (invalid number of z-values along x-axis)");
    // The accessors check yIndex against the y axis only, so a shorter row would be read past its
    // end.
    for (const auto& row : m_Rows)
        if (!row || row->size() != m_YAxis.size())
            throw InternalCodeException("Cal table corrupted (invalid number of z-values along y-axis)");
    CalTableSearch::RequireDistinctNeighbours(m_XAxis, "x-values");
    CalTableSearch::RequireDistinctNeighbours(m_YAxis, "y-values");
}

unsigned int CalTable2Dim::GetXSize() const
{
    return m_Valid ? static_cast<unsigned int>(m_XAxis.size()) : 0;
}

unsigned int CalTable2Dim::GetYSize() const
{
    return m_Valid ? static_cast<unsigned int>(m_YAxis.size()) : 0;
}

void CalTable2Dim::GetXAxis(std::vector<double>& out) const
{
    out.clear();
    if (m_Valid)
        out = m_XAxis;
}

void CalTable2Dim::GetYAxis(std::vector<double>& out) const
{
    out.clear();
    if (m_Valid)
        out = m_YAxis;
}

void CalTable2Dim::RequireValid() const
{
    if (!m_Valid)
        throw VeltraneInstrument::InvalidOperationException("Cannot use cal table (no data)");
}

double CalTable2Dim::GetZ(unsigned int xIndex, unsigned int yIndex) const
{
    RequireValid();
    if (xIndex >= m_XAxis.size() || yIndex >= m_YAxis.size())
        ThrowInvalidIndex();
    return (*m_Rows[xIndex])[yIndex];
}

void CalTable2Dim::GetZAlongY(unsigned int xIndex, std::vector<double>& out) const
{
    RequireValid();
    if (xIndex >= m_XAxis.size())
        ThrowInvalidIndex();
    out = *m_Rows[xIndex];
}

void CalTable2Dim::GetZAlongX(unsigned int yIndex, std::vector<double>& out) const
{
    RequireValid();
    if (yIndex >= m_YAxis.size())
        ThrowInvalidIndex();
    // Cleared only after the checks, so a refused index leaves the caller's vector as it was.
    out.clear();
    for (const auto& row : m_Rows)
        out.push_back((*row)[yIndex]);
}

double CalTable2Dim::Interpolate(double x, double y) const
{
    RequireValid();
    const std::size_t f = CalTableSearch::FindSegment(m_XAxis, x);
    const std::size_t g = CalTableSearch::FindSegment(m_YAxis, y);
    const std::vector<double>& z0 = *m_Rows[f];
    const std::vector<double>& z1 = *m_Rows[f + 1];
    const double dy = m_YAxis[g + 1] - m_YAxis[g];
    // Blends along y on the two rows around x, then along x between the results. With both axes
    // {0, 10} and rows {0, 10} and {20, 30}, the point (5, 5) gives zA = 5, zB = 25 and z = 15.
    const double zA = z0[g] + ((z0[g + 1] - z0[g]) / dy) * (y - m_YAxis[g]);
    const double zB = z1[g] + ((z1[g + 1] - z1[g]) / dy) * (y - m_YAxis[g]);
    return zA + ((zB - zA) / (m_XAxis[f + 1] - m_XAxis[f])) * (x - m_XAxis[f]);
}

void CalTable2Dim::InterpolateZAlongY(std::vector<double>& out, double x) const
{
    const std::size_t f = CalTableSearch::FindSegment(m_XAxis, x);
    std::vector<double> z0, z1;
    GetZAlongY(static_cast<unsigned int>(f), z0);
    GetZAlongY(static_cast<unsigned int>(f + 1), z1);
    const double dx = m_XAxis[f + 1] - m_XAxis[f];
    out.clear();
    for (std::size_t k = 0; k < z0.size(); ++k)
        out.push_back(z0[k] + ((z1[k] - z0[k]) / dx) * (x - m_XAxis[f]));
}

void CalTable2Dim::InterpolateZAlongX(std::vector<double>& out, double y) const
{
    const std::size_t g = CalTableSearch::FindSegment(m_YAxis, y);
    std::vector<double> z0, z1;
    GetZAlongX(static_cast<unsigned int>(g), z0);
    GetZAlongX(static_cast<unsigned int>(g + 1), z1);
    const double dy = m_YAxis[g + 1] - m_YAxis[g];
    out.clear();
    // Divides by the inverse slope. Where z0[k] equals z1[k], dy / 0 is an infinity in IEEE
    // arithmetic and the added term becomes zero, leaving z0[k].
    for (std::size_t k = 0; k < z0.size(); ++k)
        out.push_back(z0[k] + (y - m_YAxis[g]) / (dy / (z1[k] - z0[k])));
}

double CalTable2Dim::InverseInterpolateY(double x, double z) const
{
    // Comes before the slice so that an unread table reports missing data; the segment search on
    // an empty axis would throw its range error instead.
    RequireValid();
    std::vector<double> zs;
    InterpolateZAlongY(zs, x);
    return InverseAlong(m_YAxis, zs, z);
}

double CalTable2Dim::InverseInterpolateX(double y, double z) const
{
    RequireValid();
    std::vector<double> zs;
    InterpolateZAlongX(zs, y);
    return InverseAlong(m_XAxis, zs, z);
}

double CalTable2Dim::InverseAlong(const std::vector<double>& axis, const std::vector<double>& zs, double z)
{
    // zs has one entry per axis value, so a segment found in zs names the same two axis points.
    // With axis {0, 10} and zs {5, 25}, z = 15 gives s = 0 and 0 + 10 / 2 = 5. If z is reached in
    // several segments, the first one counts.
    const std::size_t s = CalTableSearch::FindSegment(zs, z);
    return CalTableSearch::InverseOnSegment(axis[s], axis[s + 1], zs[s], zs[s + 1], z);
}

} // namespace VeltraneKsm7100
