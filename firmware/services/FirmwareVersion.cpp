/*
 * Supplies the firmware's version, passed through SoftwareVersionType, and a build time that
 * changes only when this file is recompiled.
 */
#include "FirmwareVersion.h"

#include "common/SoftwareVersionType.h"

namespace VeltraneKsm7100
{

namespace
{

const char* const kFirmwareVersion = "1.20";

} // namespace

std::string GetFirmwareVersionString()
{
    return VeltraneInstrument::SoftwareVersionType(kFirmwareVersion).ToString();
}

std::string GetBuildTimestamp()
{
    return std::string(__DATE__) + ", " + __TIME__ + " UTC";
}

} // namespace VeltraneKsm7100
