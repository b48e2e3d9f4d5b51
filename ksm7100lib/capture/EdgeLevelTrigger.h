#pragma once

#include "hardware/FrontendConnectorLocation.h"
#include "hardware/FrontendInputLocation.h"
#include "hardware/IEventSource.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;

// One of the eight edge/level triggers (event source = its number). Register 64 + n:
// bits 0-13 the watched front-end inputs (connector + 2 x slot), 14 rising edge, 15
// falling edge, 16 high level, 17 low level. Every change writes the whole register.
class EdgeLevelTrigger : public Ksm7100SubInstrument, public IResettable, public IEventSource
{
public:
    EdgeLevelTrigger(int number, std::shared_ptr<CentralFpga> fpga);
    ~EdgeLevelTrigger() override = default;

    // Shadow, flags and inputs cleared; writes nothing.
    void Reset() override;
    void Configure(bool rising, bool falling, bool high, bool low);
    void SetRising(bool flag);
    void SetFalling(bool flag);
    void SetHigh(bool flag);
    void SetLow(bool flag);
    bool GetRising() const { return m_Rising; }
    bool GetFalling() const { return m_Falling; }
    bool GetHigh() const { return m_High; }
    bool GetLow() const { return m_Low; }
    // Replaces the watched inputs; an unassigned location throws before the write.
    void SetInputs(const std::vector<FrontendInputLocation>& inputs);
    void GetInputs(std::vector<FrontendConnectorLocation>& inputs) const;

private:
    void SetFlag(bool& member, uint32_t bit, bool flag);
    void Write();

    const uint32_t m_InputFieldOffset = 0;
    const uint32_t m_RisingBit = 14;
    const uint32_t m_FallingBit = 15;
    const uint32_t m_HighBit = 16;
    const uint32_t m_LowBit = 17;
    const uint32_t m_InputFieldWidth = 14;
    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_Shadow = 0;
    int m_Number;
    bool m_Rising = false;
    bool m_Falling = false;
    bool m_High = false;
    bool m_Low = false;
    std::vector<FrontendConnectorLocation> m_Inputs;
};

} // namespace VeltraneKsm7100
