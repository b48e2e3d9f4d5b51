#pragma once

#include "VersionType.h"

namespace VeltraneInstrument
{

// The hardware revision of a board or module; the minor number is printed as it is.
class HardwareVersionType : public VersionType
{
public:
    HardwareVersionType() = default;
    HardwareVersionType(std::uint16_t major, std::uint16_t minor);
    explicit HardwareVersionType(const std::string& text);
};

} // namespace VeltraneInstrument
