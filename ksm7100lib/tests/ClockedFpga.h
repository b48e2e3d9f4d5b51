#pragma once

#include "clock/ClockModuleHw.h"
#include "SimulatedInstrument.h"

#include <memory>
#include <vector>

namespace Ksm7100Test
{

// The central FPGA started and the clock module's hardware reset (100 MHz), for the
// parts that follow the clock.
class ClockedFpga : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        m_Clock = std::make_shared<VeltraneKsm7100::ClockModuleHw>(m_Fpga);
        m_Clock->Reset();
    }

    // The values written to one register, in order.
    std::vector<uint32_t> WritesOf(int reg) const
    {
        std::vector<uint32_t> values;
        for (const auto& [number, value] : RegisterWrites())
        {
            if (number == reg)
                values.push_back(value);
        }
        return values;
    }

    std::shared_ptr<VeltraneKsm7100::CentralFpga> m_Fpga;
    std::shared_ptr<VeltraneKsm7100::ClockModuleHw> m_Clock;
};

} // namespace Ksm7100Test
