/*
 * Forwards either a number pair or a text to VersionType, adding no checks itself.
 */
#include "HardwareVersionType.h"

namespace VeltraneInstrument
{

HardwareVersionType::HardwareVersionType(std::uint16_t major, std::uint16_t minor) : VersionType(major, minor) {}

HardwareVersionType::HardwareVersionType(const std::string& text) : VersionType(text) {}

} // namespace VeltraneInstrument
