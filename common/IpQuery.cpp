/*
 * Keeps the address list between refreshes, so count and indexes stay the same until Refresh finds
 * a difference.
 */
#include "IpQuery.h"

#include "ArgumentOutOfRangeException.h"
#include "InterfaceAddresses.h"

namespace VeltraneInstrument
{

bool IpQuery::Refresh()
{
    std::vector<std::string> addresses = QueryLanAddresses();
    // Order counts too; a first refresh that finds no address equals the empty starting list and
    // clears the flag.
    m_Changed = addresses != m_Addresses;
    if (m_Changed)
        m_Addresses = std::move(addresses);
    return m_Changed;
}

bool IpQuery::HasChanged() const
{
    return m_Changed;
}

int IpQuery::GetAddressCount() const
{
    return static_cast<int>(m_Addresses.size());
}

std::string IpQuery::GetAddress(unsigned index) const
{
    if (index >= m_Addresses.size())
        throw ArgumentOutOfRangeException("Invalid index");
    return m_Addresses[index];
}

} // namespace VeltraneInstrument
