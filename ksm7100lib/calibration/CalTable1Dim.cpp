/*
 * Holds a calibration curve as two parallel vectors and evaluates it in both directions. Read
 * fills them and sets the valid flag only once Validate has passed. Both interpolations check that
 * flag, let CalTableSearch pick a segment s, then work on points s and s + 1.
 */
#include "calibration/CalTable1Dim.h"

#include "calibration/CalTableSearch.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::InternalCodeException;

void CalTable1Dim::Clear()
{
    m_Valid = false;
    m_X.clear();
    m_Y.clear();
}

void CalTable1Dim::Read(CalWords words, unsigned int& position)
{
    Clear();
    const unsigned count = CalData::ReadWord(words, position);
    for (unsigned i = 0; i < count; ++i)
    {
        m_X.push_back(CalData::ReadFloat(words, position));
        m_Y.push_back(CalData::ReadFloat(words, position));
    }
    // A throw here leaves the flag down; the vectors keep what was read, but the getters then
    // report an empty table.
    Validate();
    m_Valid = true;
}

void CalTable1Dim::Validate()
{
    if (m_X.size() < 2)
        throw InternalCodeException("Cal table corrupted (less than two x-values)");
    if (m_Y.size() < 2)
        throw InternalCodeException("Cal table corrupted (less than two y-values)");
    if (m_X.size() != m_Y.size())
        throw InternalCodeException("Cal table corrupted (size of x-values differs from size of y-values)");
    CalTableSearch::RequireDistinctNeighbours(m_X, "x-values");
}

unsigned int CalTable1Dim::GetSize() const
{
    return m_Valid ? static_cast<unsigned int>(m_X.size()) : 0;
}

void CalTable1Dim::GetXValues(std::vector<double>& out) const
{
    out.clear();
    if (m_Valid)
        out = m_X;
}

void CalTable1Dim::GetYValues(std::vector<double>& out) const
{
    out.clear();
    if (m_Valid)
        out = m_Y;
}

void CalTable1Dim::RequireValid() const
{
    if (!m_Valid)
        throw VeltraneInstrument::InvalidOperationException("Cannot use cal table (no data)");
}

double CalTable1Dim::Interpolate(double x) const
{
    RequireValid();
    const std::size_t s = CalTableSearch::FindSegment(m_X, x);
    // Outside the table s is an end segment, so the same line extrapolates: with points (0, 1) and
    // (10, 3), x = 5 gives 2 and x = 20 gives 5.
    return m_Y[s] + ((m_Y[s + 1] - m_Y[s]) / (m_X[s + 1] - m_X[s])) * (x - m_X[s]);
}

double CalTable1Dim::InverseInterpolate(double y) const
{
    RequireValid();
    // The y values are searched in table order, so if several segments contain y, the first one
    // decides.
    const std::size_t s = CalTableSearch::FindSegment(m_Y, y);
    return CalTableSearch::InverseOnSegment(m_X[s], m_X[s + 1], m_Y[s], m_Y[s + 1], y);
}

} // namespace VeltraneKsm7100
