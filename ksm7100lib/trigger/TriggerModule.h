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

class TriggerModuleHw;

// A trigger module as a whole: identity, versions, slot, temperature and the global
// trigger detector. "KSM-7140Q" from hardware version 1.1 on, else "KSM-7140P". Its
// children are its two trigger inputs and two trigger outputs.
class TriggerModule : public Ksm7100SubInstrument,
                      public ModuleIdentity,
                      public IProductNumber,
                      public IResettable
{
public:
    explicit TriggerModule(std::shared_ptr<TriggerModuleHw> hardware);
    ~TriggerModule() override = default;

    void Reset() override {}
    std::string GetProductNumber() override;

    bool HasGlobalTriggerDetector() const;
    void ConfigureGlobalTriggerDetector(bool flag1, bool flag2, bool flag3, bool flag4);
    void ArmGlobalTriggerDetector();
    bool ReadGlobalTriggerDetector();

    const std::shared_ptr<TriggerModuleHw>& GetHardware() const { return m_Hardware; }
    static const std::vector<ModuleProbingData>& GetSupportedHardware();

private:
    std::shared_ptr<TriggerModuleHw> m_Hardware;
};

} // namespace VeltraneKsm7100
