/*
 * Hands out the slot and connector of a location after one shared check that it was set; without
 * the check, the default zeros would pass for slot 0, connector 0.
 */
#include "hardware/FrontendConnectorLocation.h"

#include "common/InvalidOperationException.h"

namespace VeltraneKsm7100
{

namespace
{

void RequireAssigned(bool assigned)
{
    if (!assigned)
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
}

} // namespace

uint32_t FrontendConnectorLocation::GetSlot() const
{
    RequireAssigned(m_Assigned);
    return m_Slot;
}

uint32_t FrontendConnectorLocation::GetConnector() const
{
    RequireAssigned(m_Assigned);
    return m_Connector;
}

} // namespace VeltraneKsm7100
