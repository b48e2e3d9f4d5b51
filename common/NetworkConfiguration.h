#pragma once

#include <string>

namespace VeltraneInstrument
{

// The systemd-networkd configuration of the two LAN interfaces: interface 1 is "eth1"
// (default static "192.168.5.100/24"), interface 2 is "eth0" (default DHCP); any other
// number is refused with ArgumentOutOfRangeException "Invalid network interface
// number". Writing an interface's file marks it pending; ApplyNetworkConfiguration puts
// the pending interfaces into effect.
//
// The writers, ResetNetworkDefaults and ApplyNetworkConfiguration serialise on a mutex
// of their own, which they take last (no other lock is taken while it is held), and
// replace a file whole through a temporary file, so a reader never sees half a file. A
// file that cannot be written throws FileIoException "Cannot write to file" and leaves
// its interface as it was (not pending).

extern const std::string kDefaultStaticAddress; // "192.168.5.100/24"

std::string GetNetworkInterfaceName(int interfaceNumber);
// "/lib/systemd/network/" + name + ".network"
std::string GetNetworkFilePath(const std::string& interfaceName);

// Checks, before anything is written, the gateway (empty allowed; else "Invalid
// gateway") and the address with its prefix length ("Invalid IP/subnet"): IPv4 in four
// decimal octets 0 to 255 without leading zeros, prefix 0 to 32.
void WriteStaticNetworkConfig(int interfaceNumber, const std::string& addressWithSuffix, const std::string& gateway);
void WriteDhcpNetworkConfig(int interfaceNumber);
// WriteStaticNetworkConfig with address + "/" + MaskToSuffix(mask); the gateway, then
// the plain address ("Invalid IP") are checked first.
void SetStaticNetworkConfig(int interfaceNumber, const std::string& address, const std::string& mask,
                            const std::string& gateway);
// eth1 static "192.168.5.100/24" without gateway and eth0 DHCP; both files are tried
// before the first failure is reported. Applies nothing.
void ResetNetworkDefaults();
// Stops the zero-configuration services, resets every pending interface with the ip
// tool, schedules the restarts of systemd-networkd and the services in the background
// and clears both pending marks.
void ApplyNetworkConfiguration();

// Whether the interface's file was written since the last apply.
bool IsNetworkConfigurationPending(int interfaceNumber);

// Character tests only: any run of digits and dots passes.
bool IsAddressWithSuffix(const std::string& text);
bool IsPlainAddress(const std::string& text);
// A dotted IPv4 address as inet_pton accepts it: four decimal octets 0 to 255.
bool IsValidAddress(const std::string& text);
// Such an address followed by "/" and a prefix length 0 to 32.
bool IsValidAddressWithSuffix(const std::string& text);

// "255.255.255.0" gives "24"; ArgumentOutOfRangeException "Invalid subnet mask (cannot
// be converted into suffix)" for anything but four numbers up to 255 whose one bits lead.
std::string MaskToSuffix(const std::string& mask);
// "24" gives "255.255.255.0"; ArgumentOutOfRangeException "Invalid subnet suffix
// (cannot be converted to mask)" for anything but a number 0 to 32.
std::string SuffixToMask(const std::string& suffix);

// The first capture of the first whole line of the interface's file that matches the
// pattern; the default when there is none or no file.
std::string ReadNetworkSetting(int interfaceNumber, const std::string& pattern, const std::string& defaultValue);
bool IsDhcpConfigured(int interfaceNumber);
std::string GetConfiguredAddressWithSuffix(int interfaceNumber);
std::string GetConfiguredAddress(int interfaceNumber);
std::string GetConfiguredSubnetMask(int interfaceNumber);
std::string GetConfiguredGateway(int interfaceNumber);

} // namespace VeltraneInstrument
