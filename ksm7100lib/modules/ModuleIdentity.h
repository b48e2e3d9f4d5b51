#pragma once

#include "common/ConfigwareVersionType.h"
#include "common/HardwareVersionType.h"
#include "modules/ModulePart.h"

#include <memory>

namespace VeltraneKsm7100
{

// The identity block every module class shows, taken from the module's CPLD: beside the
// serial number and the temperature of a ModulePart, the versions read from its user
// flash (0.0 until the first bring-up) and its slot index (0..6, -1 for the clock
// module).
class ModuleIdentity : public ModulePart
{
public:
    VeltraneInstrument::HardwareVersionType GetHardwareVersion() const;
    VeltraneInstrument::ConfigwareVersionType GetConfigwareVersion() const;
    int GetSlotIndex() const;

protected:
    explicit ModuleIdentity(std::shared_ptr<ModuleCpld> cpld) : ModulePart(std::move(cpld)) {}
    ~ModuleIdentity() override = default;
};

} // namespace VeltraneKsm7100
