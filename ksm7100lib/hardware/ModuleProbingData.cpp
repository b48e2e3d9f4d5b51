/*
 * Compares identifications field by field, and list membership rests on that same equality.
 */
#include "hardware/ModuleProbingData.h"

#include <algorithm>

namespace VeltraneKsm7100
{

bool ModuleProbingData::operator==(const ModuleProbingData& other) const
{
    return !m_NotPresent && !other.m_NotPresent && m_ProductId == other.m_ProductId &&
           m_HardwareId == other.m_HardwareId && m_ConfigwareId == other.m_ConfigwareId;
}

bool ModuleProbingData::MatchesAny(const std::vector<ModuleProbingData>& list) const
{
    // An empty list gives false, and a not-present record matches no entry.
    return std::any_of(list.begin(), list.end(), [this](const ModuleProbingData& entry) { return *this == entry; });
}

} // namespace VeltraneKsm7100
