#pragma once

#include "calibration/ModuleDelayCal.h"

#include <memory>

namespace VeltraneKsm7100
{

class SolidStateSwitchModuleHw;

// The calibrated delay line of a solid-state switch module, "Solid-State Switch (slot
// N)": the sweep's hardware steps on the module's delay line, transmitter taps and PRBS
// checker (which has no modes).
class SolidStateSwitchModuleDelayCal : public ModuleDelayCal
{
public:
    explicit SolidStateSwitchModuleDelayCal(const std::shared_ptr<SolidStateSwitchModuleHw>& hardware);
};

} // namespace VeltraneKsm7100
