#pragma once

#include <string>
#include <vector>

namespace VeltraneInstrument
{

// The IPv4 addresses the two LAN interfaces hold right now, as the kernel reports them
// (interface 1 is "eth1", 2 is "eth0"; each may hold a link-local address of the
// zero-configuration service under its alias label "eth1:avahi", "eth0:avahi"). An
// interface gives an address only while it is both up and running; "0.0.0.0" stands
// for none.

// found tells whether the interface or alias label holds an address; address holds it
// or "0.0.0.0".
void QueryInterfaceAddress(const std::string& interfaceName, bool& found, std::string& address);
// The interface's own address, else the alias label's.
void QueryInterfaceAddressWithAlias(const std::string& interfaceName, const std::string& aliasLabel, bool& found,
                                    std::string& address);
// Throws ArgumentOutOfRangeException "Invalid network interface number" for a number
// other than 1 and 2.
void GetInterfaceAddress(int interfaceNumber, bool& found, std::string& address);
std::string GetInterfaceAddressOrZero(int interfaceNumber);
// The address of interface 1 if it has one, then that of interface 2 if it has one.
std::vector<std::string> QueryLanAddresses();

} // namespace VeltraneInstrument
