#include "FirmwareVersion.h"

#include "SoftwareVersionType.h"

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

} // namespace VeltraneKsm7100
