#pragma once

#include <cstdint>
#include <vector>

namespace VeltraneKsm7100
{

// The identification read from a module slot before any module object exists: the
// words 0, 1 and 2 of the module's user flash, or "not present" when no module
// answered.
struct ModuleProbingData
{
    // Not present, all ids 0.
    ModuleProbingData() = default;
    // Present with these ids.
    ModuleProbingData(uint32_t productId, uint32_t hardwareId, uint32_t configwareId)
        : m_ProductId(productId), m_HardwareId(hardwareId), m_ConfigwareId(configwareId), m_NotPresent(false)
    {
    }

    // True only when both records are present and all three ids are equal: a
    // not-present record equals nothing, not even another not-present record.
    bool operator==(const ModuleProbingData& other) const;
    bool operator!=(const ModuleProbingData& other) const { return !(*this == other); }
    // True when the record equals at least one element of the list.
    bool MatchesAny(const std::vector<ModuleProbingData>& list) const;

    uint32_t GetProductId() const { return m_ProductId; }
    uint32_t GetHardwareId() const { return m_HardwareId; }
    uint32_t GetConfigwareId() const { return m_ConfigwareId; }
    bool IsNotPresent() const { return m_NotPresent; }

    uint32_t m_ProductId = 0;
    uint32_t m_HardwareId = 0;
    uint32_t m_ConfigwareId = 0;
    bool m_NotPresent = true;
};

} // namespace VeltraneKsm7100
