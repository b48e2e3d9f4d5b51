/*
 * Turns address settings for two network interfaces into systemd-networkd files, reads single
 * settings back out of them, and brings changes into effect through shell commands. Input is
 * checked first, then the file body is built as text and swapped in as a whole under
 * s_NetworkMutex, which also guards the pending marks. Writing only sets a mark;
 * ApplyNetworkConfiguration consumes it later. The getters take no lock and parse the file afresh
 * on each call, relying on the whole-file replacement for consistent content.
 */
#include "NetworkConfiguration.h"

#include "ArgumentOutOfRangeException.h"
#include "FileIoException.h"
#include "SystemUtilities.h"

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <regex>
#include <sstream>

namespace VeltraneInstrument
{

// The header's extern declaration, seen first, gives this constant external linkage; without it a
// const at namespace scope would be private to this source file.
const std::string kDefaultStaticAddress = "192.168.5.100/24";

namespace
{

// Serialises the writers and the apply sequence; always the innermost lock.
std::mutex s_NetworkMutex;
// The pending marks of eth1 (interface 1) and eth0 (interface 2), under the mutex.
bool s_Pending[2] = {false, false};

// Inserts its arguments as they are, so callers pass checked text: a line break inside one would
// start a further line of the file. Without a gateway the Gateway line is left out, and
// GetConfiguredGateway then reports its default.
std::string StaticFileBody(const std::string& name, const std::string& addressWithSuffix, const std::string& gateway)
{
    std::string body = "[Match]\nName=" + name + "\n\n[Network]\nAddress=" + addressWithSuffix + "\n";
    if (!gateway.empty())
        body += "Gateway=" + gateway + "\n";
    return body;
}

std::string DhcpFileBody(const std::string& name)
{
    return "[Match]\nName=" + name + "\n\n[Network]\nDHCP=ipv4\n\n[DHCP]\nClientIdentifier=mac\nUseHostname=false\n";
}

// Replaces the interface's file and marks it pending; false when it could not be
// written. The caller holds the network mutex.
bool WriteConfigurationFile(int interfaceNumber, const std::string& body)
{
    if (!WriteFileAtomically(GetNetworkFilePath(GetNetworkInterfaceName(interfaceNumber)), body))
        return false;
    SyncFileSystems();
    // Interfaces 1 and 2 use indexes 0 and 1. The index is in range because
    // GetNetworkInterfaceName above has already thrown for any other number.
    s_Pending[interfaceNumber - 1] = true;
    return true;
}

void ThrowWriteFailure()
{
    throw FileIoException("Cannot write to file");
}

void CheckGateway(const std::string& gateway)
{
    if (!gateway.empty() && !IsValidAddress(gateway))
        throw ArgumentOutOfRangeException("Invalid gateway");
}

[[noreturn]] void ThrowInvalidMask()
{
    throw ArgumentOutOfRangeException("Invalid subnet mask (cannot be converted into suffix)");
}

[[noreturn]] void ThrowInvalidSuffix()
{
    throw ArgumentOutOfRangeException("Invalid subnet suffix (cannot be converted to mask)");
}

bool IsMatch(const std::string& text, const char* pattern)
{
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
}

} // namespace

std::string GetNetworkInterfaceName(int interfaceNumber)
{
    if (interfaceNumber == 1)
        return "eth1";
    if (interfaceNumber == 2)
        return "eth0";
    throw ArgumentOutOfRangeException("Invalid network interface number");
}

std::string GetNetworkFilePath(const std::string& interfaceName)
{
    return "/lib/systemd/network/" + interfaceName + ".network";
}

void WriteStaticNetworkConfig(int interfaceNumber, const std::string& addressWithSuffix, const std::string& gateway)
{
    CheckGateway(gateway);
    if (!IsValidAddressWithSuffix(addressWithSuffix))
        throw ArgumentOutOfRangeException("Invalid IP/subnet");
    // Resolving the name also refuses a bad interface number before the lock is taken.
    const std::string body = StaticFileBody(GetNetworkInterfaceName(interfaceNumber), addressWithSuffix, gateway);
    bool written = false;
    {
        const std::lock_guard<std::mutex> lock(s_NetworkMutex);
        written = WriteConfigurationFile(interfaceNumber, body);
    }
    // The inner scope has released the mutex by the time the failure is thrown.
    if (!written)
        ThrowWriteFailure();
}

void WriteDhcpNetworkConfig(int interfaceNumber)
{
    const std::string body = DhcpFileBody(GetNetworkInterfaceName(interfaceNumber));
    bool written = false;
    {
        const std::lock_guard<std::mutex> lock(s_NetworkMutex);
        written = WriteConfigurationFile(interfaceNumber, body);
    }
    if (!written)
        ThrowWriteFailure();
}

void SetStaticNetworkConfig(int interfaceNumber, const std::string& address, const std::string& mask,
                            const std::string& gateway)
{
    CheckGateway(gateway);
    if (!IsValidAddress(address))
        throw ArgumentOutOfRangeException("Invalid IP");
    WriteStaticNetworkConfig(interfaceNumber, address + "/" + MaskToSuffix(mask), gateway);
}

void ResetNetworkDefaults()
{
    bool written = true;
    {
        const std::lock_guard<std::mutex> lock(s_NetworkMutex);
        written = WriteConfigurationFile(1, StaticFileBody(GetNetworkInterfaceName(1), kDefaultStaticAddress, ""));
        // The write stands to the left of && so that it runs even when the first one failed; the
        // other way round, a failure for eth1 would skip eth0.
        written = WriteConfigurationFile(2, DhcpFileBody(GetNetworkInterfaceName(2))) && written;
        SyncFileSystems();
    }
    if (!written)
        ThrowWriteFailure();
}

void ApplyNetworkConfiguration()
{
    const std::lock_guard<std::mutex> lock(s_NetworkMutex);
    RunShellCommand("systemctl stop avahi-daemon");
    RunShellCommand("systemctl stop ksmzeroconf");
    for (int interfaceNumber : {1, 2})
    {
        // Only the reset is limited to marked interfaces; the stops above and the restarts below
        // happen on every call that gets that far.
        if (!s_Pending[interfaceNumber - 1])
            continue;
        const std::string name = GetNetworkInterfaceName(interfaceNumber);
        // IPv4 addresses survive a link going down and up, so they are flushed explicitly.
        RunShellCommand("ip addr flush dev " + name);
        RunShellCommand("ip link set " + name + " down");
        RunShellCommand("ip link set " + name + " up");
    }
    // The trailing & puts each subshell in the background, so this call does not wait for the
    // sleeps. The delays run side by side: networkd is restarted after about 1 second, ksmzeroconf
    // started after 6 and avahi-daemon after 11, the reverse of the stop order.
    RunSystemCommand("(sleep 1; systemctl restart systemd-networkd) &");
    RunSystemCommand("(sleep 6; systemctl start ksmzeroconf) &");
    RunSystemCommand("(sleep 11; systemctl start avahi-daemon) &");
    s_Pending[0] = false;
    s_Pending[1] = false;
}

bool IsNetworkConfigurationPending(int interfaceNumber)
{
    // Called only for its exception, which keeps the index below within the array.
    GetNetworkInterfaceName(interfaceNumber);
    const std::lock_guard<std::mutex> lock(s_NetworkMutex);
    return s_Pending[interfaceNumber - 1];
}

bool IsAddressWithSuffix(const std::string& text)
{
    return IsMatch(text, "^[0-9\\.]+/[0-9]+$");
}

bool IsPlainAddress(const std::string& text)
{
    return IsMatch(text, "^[0-9\\.]+$");
}

bool IsValidAddress(const std::string& text)
{
    in_addr address {};
    // c_str() ends at the first NUL, so without the search a valid address followed by a NUL and
    // more text would pass.
    return text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsValidAddressWithSuffix(const std::string& text)
{
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos || !IsValidAddress(text.substr(0, slash)))
        return false;
    const std::string suffix = text.substr(slash + 1);
    // At most two digits and no leading zero, so std::stoi below cannot fail: 07 and 124 are
    // refused here, while 33 to 99 pass and fail the comparison.
    if (!IsMatch(suffix, "^(0|[1-9][0-9]?)$"))
        return false;
    return std::stoi(suffix) <= 32;
}

std::string MaskToSuffix(const std::string& mask)
{
    std::smatch groups;
    if (!std::regex_match(mask, groups, std::regex("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$")))
        ThrowInvalidMask();
    std::uint32_t value = 0;
    for (std::size_t group = 1; group <= 4; ++group)
    {
        int octet = 0;
        try
        {
            // The groups hold digits only, so this throws just for a number too large for int,
            // which is reported as a bad mask too.
            octet = std::stoi(groups[group].str());
        }
        catch (const std::exception&)
        {
            ThrowInvalidMask();
        }
        if (octet > 255)
            ThrowInvalidMask();
        value = value << 8 | static_cast<std::uint32_t>(octet);
    }
    int ones = 0;
    // Counts the leading one bits. The test for 32 comes first because shifting a 32-bit value by
    // 32 is undefined.
    while (ones < 32 && (value & (0x80000000u >> ones)) != 0)
        ++ones;
    if (ones < 32 && (value << ones) != 0)
        ThrowInvalidMask();
    return std::to_string(ones);
}

std::string SuffixToMask(const std::string& suffix)
{
    int length = 0;
    try
    {
        length = std::stoi(suffix);
    }
    catch (const std::exception&)
    {
        ThrowInvalidSuffix();
    }
    if (length < 0 || length > 32)
        ThrowInvalidSuffix();
    // Length 0 is handled apart because it would need an undefined shift by 32. Length 20 shifts
    // by 12 to 0xFFFFF000, which prints as 255.255.240.0.
    const std::uint32_t mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
    return std::to_string(mask >> 24) + "." + std::to_string(mask >> 16 & 0xFF) + "." + std::to_string(mask >> 8 & 0xFF) +
           "." + std::to_string(mask & 0xFF);
}

std::string ReadNetworkSetting(int interfaceNumber, const std::string& pattern, const std::string& defaultValue)
{
    const std::string path = GetNetworkFilePath(GetNetworkInterfaceName(interfaceNumber));
    const std::regex expression(pattern, std::regex::ECMAScript);
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);)
    {
        std::smatch groups;
        // The pattern must cover the whole line. Section headings are not tracked, so a key counts
        // under whichever heading it stands.
        if (std::regex_match(line, groups, expression))
            return groups.size() > 1 ? groups[1].str() : std::string();
    }
    return defaultValue;
}

bool IsDhcpConfigured(int interfaceNumber)
{
    return ReadNetworkSetting(interfaceNumber, "^DHCP=([a-zA-Z0-9_]+)$", "no") != "no";
}

std::string GetConfiguredAddressWithSuffix(int interfaceNumber)
{
    return ReadNetworkSetting(interfaceNumber, "^Address=([0-9/\\.]+)$", "0.0.0.0/0");
}

std::string GetConfiguredAddress(int interfaceNumber)
{
    return ReadNetworkSetting(interfaceNumber, "^Address=([0-9\\.]+)/[0-9]+$", "0.0.0.0");
}

std::string GetConfiguredSubnetMask(int interfaceNumber)
{
    // Without a matching Address line the suffix is 0 and the mask 0.0.0.0.
    return SuffixToMask(ReadNetworkSetting(interfaceNumber, "^Address=[0-9\\.]+/([0-9]+)$", "0"));
}

std::string GetConfiguredGateway(int interfaceNumber)
{
    return ReadNetworkSetting(interfaceNumber, "^Gateway=([0-9\\.]+)$", "0.0.0.0");
}

} // namespace VeltraneInstrument
