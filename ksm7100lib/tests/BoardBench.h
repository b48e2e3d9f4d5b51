#pragma once

#include "CentralFpga.h"
#include "ClockModuleHw.h"
#include "EpcqAccess.h"
#include "EpcqProgrammer.h"
#include "IoAccess.h"
#include "LogFileReader.h"
#include "simulation/SimulatedPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Ksm7100Test
{

// The central FPGA of the simulated instrument, brought up as the firmware does, with
// the register writes that went over the wire since the last look.
class BoardBench : public LoggedTest
{
protected:
    using Write = std::pair<int, uint32_t>;

    BoardBench();

    // Brings the FPGA up anew (after the description or the flash changed).
    void PowerUp();
    // Changes the instrument's description (objects change the keys they name).
    void Describe(const nlohmann::json& patch);
    // The board of the description written into the flash's identification block.
    void SetBoard(uint16_t boardId, const std::string& version);

    VeltraneSimulation::SimulatedHardware& Hardware();
    VeltraneSimulation::SimulatedCentralFpga& Sim() { return Hardware().Fpga(); }

    // Register writes since the last call: (register, value).
    std::vector<Write> TakeWrites();
    // The values written to one register since the last call (the others are dropped).
    std::vector<uint32_t> TakeWritesTo(int reg);
    // The registers read since the last call.
    std::vector<int> TakeReads();

    std::shared_ptr<VeltraneKsm7100::IoAccess> m_Io;
    std::shared_ptr<VeltraneKsm7100::CentralFpga> m_Fpga;
    std::shared_ptr<VeltraneKsm7100::ClockModuleHw> m_Clock;

private:
    void Take();
    std::vector<Write> m_Writes;
    std::vector<int> m_Reads;
};

} // namespace Ksm7100Test
