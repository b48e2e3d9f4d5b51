#pragma once

#include <string>

namespace VeltraneKsm7100
{

// The firmware's version as it prints and publishes it: "1.20".
std::string GetFirmwareVersionString();

// When this program was built: "Nov 28 2023, 15:17:28 UTC".
std::string GetBuildTimestamp();

} // namespace VeltraneKsm7100
