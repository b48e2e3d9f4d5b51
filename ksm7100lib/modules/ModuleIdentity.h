#pragma once

#include "ConfigwareVersionType.h"
#include "HardwareVersionType.h"
#include "hardware/ISerialNumber.h"
#include "hardware/ITemperatureSensor.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class ModuleCpld;

// The identity block every module class shows, taken from the module's CPLD: the serial
// number and the versions read from its user flash ("?" and 0.0 until the first
// bring-up), its slot index (0..6, -1 for the clock module) and its temperature, read
// from the sensor on every call.
class ModuleIdentity : public ITemperatureSensor, public ISerialNumber
{
public:
    std::string GetSerialNumber() override;
    double GetTemperature() override;
    VeltraneInstrument::HardwareVersionType GetHardwareVersion() const;
    VeltraneInstrument::ConfigwareVersionType GetConfigwareVersion() const;
    int GetSlotIndex() const;

protected:
    explicit ModuleIdentity(std::shared_ptr<ModuleCpld> cpld);
    ~ModuleIdentity() override = default;

private:
    std::shared_ptr<ModuleCpld> m_Cpld;
};

} // namespace VeltraneKsm7100
