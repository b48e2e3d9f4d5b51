#pragma once

#include <cstdint>

namespace VeltraneKsm7100
{

// Where a module input or output sits: the slot (0 to 6), the connector on its module
// (0 or 1) and whether the location was ever set. A value, copied by value; the
// routing components read the fields directly.
class FrontendConnectorLocation
{
public:
    FrontendConnectorLocation() = default;
    FrontendConnectorLocation(uint32_t slot, uint32_t connector) : m_Slot(slot), m_Connector(connector), m_Assigned(true) {}
    virtual ~FrontendConnectorLocation() = default;

    FrontendConnectorLocation(const FrontendConnectorLocation&) = default;
    FrontendConnectorLocation& operator=(const FrontendConnectorLocation&) = default;

    bool IsAssigned() const { return m_Assigned; }
    // The fields of an assigned location; InvalidOperationException otherwise.
    uint32_t GetSlot() const;
    uint32_t GetConnector() const;

    uint32_t m_Slot = 0;
    uint32_t m_Connector = 0;
    bool m_Assigned = false;
};

} // namespace VeltraneKsm7100
