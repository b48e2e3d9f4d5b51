#pragma once

#include <string>
#include <vector>

namespace VeltraneInstrument
{

// The live addresses of the two LAN interfaces for the front-panel display, with a flag
// that tells whether the last refresh changed them. Not shared between threads.
class IpQuery
{
public:
    IpQuery() = default;
    virtual ~IpQuery() = default;

    // Queries the addresses anew; true when the list differs from the stored one (which
    // it then replaces).
    bool Refresh();
    // The result of the last refresh; true before the first.
    bool HasChanged() const;
    int GetAddressCount() const;
    // Throws ArgumentOutOfRangeException "Invalid index" for an index not below the count.
    std::string GetAddress(unsigned index) const;

private:
    bool m_Changed = true;
    std::vector<std::string> m_Addresses;
};

} // namespace VeltraneInstrument
