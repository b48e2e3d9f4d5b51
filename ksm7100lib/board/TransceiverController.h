#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The serial links between the FPGA and the modules, two per slot: link k = 2m + l of
// module (slot) m and link l. Register 32: bit 0 link reset (kept once set), bit 1 + k
// link enabled; 33: bit k asynchronous; 34: bits 0-3 the link of the asynchronous
// trigger path; 37 and 38: a 4-bit transmitter tap code per link (links 0-6, 7-13).
// Each register is written whole from its shadow.
class TransceiverController : public Ksm7100HardwareComponent, public IResettable
{
public:
    explicit TransceiverController(std::shared_ptr<CentralFpga> fpga);
    ~TransceiverController() override = default;

    // All shadows 0; writes nothing.
    void Reset() override;
    void ResetLinks();
    void EnableLink(unsigned int module, unsigned int link);
    void DisableLink(unsigned int module, unsigned int link);
    void SetLinkAsynchronous(unsigned int module, unsigned int link);
    void SetLinkSynchronous(unsigned int module, unsigned int link);
    void SetAsyncSourceLink(unsigned int module, unsigned int link);
    // Transmitter tap 0 to 7.
    void SetLinkMode(unsigned int module, unsigned int link, unsigned int tap);

    // The code of a tap value: bit 0 = tap & 1, and bit tap / 2 for tap / 2 = 1, 2, 3.
    static uint32_t TapCode(unsigned int tap);

private:
    static unsigned LinkNumber(unsigned int module, unsigned int link);
    void SetBit(uint32_t& shadow, int reg, unsigned bit, bool on);

    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_EnableShadow = 0;       // register 32
    uint32_t m_AsynchronousShadow = 0; // register 33
    uint32_t m_AsyncSourceShadow = 0;  // register 34
    uint32_t m_TapShadowLow = 0;       // register 37
    uint32_t m_TapShadowHigh = 0;      // register 38
};

} // namespace VeltraneKsm7100
