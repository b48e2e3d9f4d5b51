/*
 * Passes both numbers unchanged to VersionType and adds no range check.
 */
#include "ConfigwareVersionType.h"

namespace VeltraneInstrument
{

ConfigwareVersionType::ConfigwareVersionType(std::uint16_t major, std::uint16_t minor) : VersionType(major, minor) {}

} // namespace VeltraneInstrument
