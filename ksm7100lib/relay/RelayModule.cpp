/*
 * Passes the user's LED choices to the hardware object as mode numbers.
 */
#include "relay/RelayModule.h"

#include "relay/RelayModuleHw.h"

namespace VeltraneKsm7100
{

// The base is initialized before m_Hw, so it copies the pointer before the move empties it.
RelayModule::RelayModule(std::shared_ptr<RelayModuleHw> hardware) : ModuleIdentity(hardware), m_Hw(std::move(hardware))
{
}

const std::vector<ModuleProbingData>& RelayModule::GetSupportedHardware()
{
    return RelayModuleHw::GetSupportedHardware();
}

void RelayModule::SetLedModeFeedback()
{
    m_Hw->SetLedMode(0);
}

void RelayModule::SetLedModeDriver()
{
    m_Hw->SetLedMode(1);
}

void RelayModule::SetLedModeFirmware()
{
    m_Hw->SetLedMode(2);
}

} // namespace VeltraneKsm7100
