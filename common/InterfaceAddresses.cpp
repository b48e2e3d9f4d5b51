/*
 * Asks the platform for the current addresses on each call and keeps nothing between calls.
 * Requests by number are first turned into an interface name, and the query by name falls back to
 * the alias label only when the interface itself holds no address.
 */
#include "InterfaceAddresses.h"

#include "NetworkConfiguration.h"
#include "platform/Platform.h"

namespace VeltraneInstrument
{

void QueryInterfaceAddress(const std::string& interfaceName, bool& found, std::string& address)
{
    const std::optional<std::string> held = Platform::Instance().QueryInterfaceAddress(interfaceName);
    found = held.has_value();
    address = held.value_or("0.0.0.0");
}

void QueryInterfaceAddressWithAlias(const std::string& interfaceName, const std::string& aliasLabel, bool& found,
                                    std::string& address)
{
    QueryInterfaceAddress(interfaceName, found, address);
    if (!found)
        QueryInterfaceAddress(aliasLabel, found, address);
}

void GetInterfaceAddress(int interfaceNumber, bool& found, std::string& address)
{
    const std::string name = GetNetworkInterfaceName(interfaceNumber);
    QueryInterfaceAddressWithAlias(name, name + ":avahi", found, address);
}

std::string GetInterfaceAddressOrZero(int interfaceNumber)
{
    bool found = false;
    std::string address;
    GetInterfaceAddress(interfaceNumber, found, address);
    return found ? address : "0.0.0.0";
}

std::vector<std::string> QueryLanAddresses()
{
    std::vector<std::string> addresses;
    // The order is fixed and an interface without an address is left out, so a single entry does
    // not tell which interface it belongs to.
    for (int interfaceNumber : {1, 2})
    {
        bool found = false;
        std::string address;
        GetInterfaceAddress(interfaceNumber, found, address);
        if (found)
            addresses.push_back(address);
    }
    return addresses;
}

} // namespace VeltraneInstrument
