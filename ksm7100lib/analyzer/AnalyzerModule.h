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

class AnalyzerModuleHw;

// An analyzer module as a whole: its identity, versions, slot and temperature. The
// product number follows the hardware version: "KSM-7130Q" for 1.1 and from 2.0 on,
// "KSM-7130P" otherwise.
class AnalyzerModule : public Ksm7100SubInstrument,
                       public ModuleIdentity,
                       public IProductNumber,
                       public IResettable
{
public:
    explicit AnalyzerModule(std::shared_ptr<AnalyzerModuleHw> hardware);
    ~AnalyzerModule() override = default;

    void Reset() override {}
    std::string GetProductNumber() override;

    static const std::vector<ModuleProbingData>& GetSupportedHardware();

private:
    std::shared_ptr<AnalyzerModuleHw> m_Hardware;
};

} // namespace VeltraneKsm7100
