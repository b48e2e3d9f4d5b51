#pragma once

#include "hardware/FrontendOutputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;

// The two-bit line mode of each module output (1 NRZ, 3 PAM4, 0 after a reset) in
// register 1006, bits 2o and 2o + 1 for output o = connector + 2 x slot, coded
// 0 = 00, 1 = 01, 2 = 11, 3 = 10. Written whole from a shadow, and again after every
// clock change.
class GeneratorModeMux : public Ksm7100HardwareComponent, public IResettable
{
public:
    // A clock module is required.
    GeneratorModeMux(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule);
    ~GeneratorModeMux() override;

    // All modes 0 in the shadow; writes nothing.
    void Reset() override;
    void SetMode(const FrontendOutputLocation& location, unsigned int mode);
    unsigned int GetMode(const FrontendOutputLocation& location);
    void WriteModeRegister();
    void OnClockChanged();

private:
    static unsigned OutputNumber(const FrontendOutputLocation& location);

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<IClockSource> m_ClockModule;
    uint32_t m_ModeShadow = 0;
    boost::signals2::connection m_ChangedHandle;
};

} // namespace VeltraneKsm7100
