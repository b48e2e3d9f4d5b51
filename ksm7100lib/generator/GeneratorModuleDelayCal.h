#pragma once

#include "calibration/ModuleDelayCal.h"

#include <memory>

namespace VeltraneKsm7100
{

class GeneratorModuleHw;

// The delay calibration of a generator module, "Generator (slot N)": the delay line held
// open (load bit low) while it sweeps, the tap on both backplane links, the PRBS error
// counter in modes 0 and 2 (the data of output 0 and output 1).
class GeneratorModuleDelayCal : public ModuleDelayCal
{
public:
    explicit GeneratorModuleDelayCal(const std::shared_ptr<GeneratorModuleHw>& moduleHw);
};

} // namespace VeltraneKsm7100
