#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace VeltraneInstrument
{

// What a program starts with in place of its built-in values. The board gives none and
// has its listeners bind to every address; a simulated instrument gives what its
// description holds, so that several programs run side by side on one machine, and
// listens on loopback only, so that it stays off the host's networks.
class SettingsSource
{
public:
    virtual ~SettingsSource() = default;

    // The IPv4 address (dotted decimal) that the program's listeners bind to.
    virtual std::string ListenAddress() const = 0;

    // The values given for one part of the program ("firmware"): a JSON object, empty
    // when there are none or they cannot be read.
    virtual nlohmann::json Settings(const std::string& section) const = 0;
};

} // namespace VeltraneInstrument
