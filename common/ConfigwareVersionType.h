#pragma once

#include "VersionType.h"

namespace VeltraneInstrument
{

// The configware (FPGA or CPLD configuration) revision; the minor number is printed as
// it is.
class ConfigwareVersionType : public VersionType
{
public:
    ConfigwareVersionType(std::uint16_t major, std::uint16_t minor);
};

} // namespace VeltraneInstrument
