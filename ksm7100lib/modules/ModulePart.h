#pragma once

#include "hardware/ISerialNumber.h"
#include "hardware/ITemperatureSensor.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class ModuleCpld;

// Whatever sits on a module (the module itself, its inputs, outputs and switches) shows
// the module's serial number ("?" until the first bring-up read the user flash) and its
// temperature, read from the module's sensor on every call.
class ModulePart : public ITemperatureSensor, public ISerialNumber
{
public:
    std::string GetSerialNumber() override;
    double GetTemperature() override;

protected:
    explicit ModulePart(std::shared_ptr<ModuleCpld> cpld);
    ~ModulePart() override = default;

    const ModuleCpld& Cpld() const { return *m_Cpld; }

private:
    std::shared_ptr<ModuleCpld> m_Cpld;
};

} // namespace VeltraneKsm7100
