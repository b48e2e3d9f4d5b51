/*
 * Turns the probed ids into text once, at construction, so the listings need no probing data.
 */
#include "modules/UnsupportedModule.h"

#include <cstdio>

namespace VeltraneKsm7100
{

namespace
{

std::string Format(const char* format, uint32_t value)
{
    // The longest results, 4294967295 and 0xFFFFFFFF, take 11 bytes with the terminator.
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

} // namespace

UnsupportedModule::UnsupportedModule(int slot, const ModuleProbingData& probingData, int reason)
    : m_Slot(slot),
      m_ProductCode(Format("%u", probingData.GetProductId())),
      m_HardwareCode(Format("0x%X", probingData.GetHardwareId())),
      m_ConfigwareCode(Format("0x%X", probingData.GetConfigwareId())),
      m_Reason(reason)
{
}

} // namespace VeltraneKsm7100
