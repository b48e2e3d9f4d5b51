#pragma once

#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModuleIdentity.h"
#include "hardware/ModuleProbingData.h"

#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class RelayModuleHw;

// A relay module as the user sees it: product, serial number, temperature, versions and
// the LED mode. Its two relays are its children, one RelayModuleSwitch each.
class RelayModule : public Ksm7100SubInstrument,
                    public ModuleIdentity,
                    public IProductNumber,
                    public IResettable
{
public:
    explicit RelayModule(std::shared_ptr<RelayModuleHw> hardware);

    static const std::vector<ModuleProbingData>& GetSupportedHardware();

    // The hardware and the switches are reset by their own entries.
    void Reset() override {}
    std::string GetProductNumber() override { return "KSM-71L64Q"; }


    void SetLedModeFeedback();
    void SetLedModeDriver();
    void SetLedModeFirmware();

private:
    std::shared_ptr<RelayModuleHw> m_Hw;
};

} // namespace VeltraneKsm7100
