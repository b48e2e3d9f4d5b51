#pragma once

#include <string>

namespace VeltraneKsm7100
{

// The firmware's version as it prints and publishes it: "1.20".
std::string GetFirmwareVersionString();

} // namespace VeltraneKsm7100
