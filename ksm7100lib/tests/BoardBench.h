#pragma once

#include "clock/ClockModuleHw.h"
#include "SimulatedInstrument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ksm7100Test
{

// The central FPGA of the default simulated instrument, brought up as the firmware
// does, with the clock module's hardware, and the register accesses that went over
// the wire since the last look.
class BoardBench : public SimulatedInstrument
{
protected:
    using Write = std::pair<int, uint32_t>;

    explicit BoardBench(TestClock::Duration step = TestClock::kDefaultStep) : SimulatedInstrument(step) { PowerUp(); }

    // Brings the FPGA up anew (after the description or the flash changed).
    void PowerUp();
    // The board written into the flash's identification block, then a power-up.
    void SetBoard(uint16_t boardId, const std::string& version);

    VeltraneSimulation::SimulatedCentralFpga& Sim() { return Hardware().Fpga(); }

    // Register writes since the last look: (register, value).
    std::vector<Write> TakeWrites();
    // The values written to one register since the last look (the others are dropped).
    std::vector<uint32_t> TakeWritesTo(int reg);
    // The registers read since the last look.
    std::vector<int> TakeReads();

    std::shared_ptr<VeltraneKsm7100::CentralFpga> m_Fpga;
    std::shared_ptr<VeltraneKsm7100::ClockModuleHw> m_Clock;
};

} // namespace Ksm7100Test
