#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The FPGA board's two debug outputs (register 7 bits 0 and 1, written whole from a
// shadow) and two debug inputs (register 254 bits 0 and 1).
class DebugIo : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit DebugIo(std::shared_ptr<CentralFpga> fpga);
    ~DebugIo() override = default;

    // Forgets the outputs; writes nothing.
    void Reset() override;
    void SetOutput(unsigned int index, bool on);
    bool GetInput(unsigned int index);

private:
    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_OutputShadow = 0;
};

} // namespace VeltraneKsm7100
