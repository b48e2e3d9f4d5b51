#pragma once

#include "simulation/SimulatedThresholdInputModule.h"

namespace VeltraneSimulation
{

// The CPLD of a trigger module: two trigger inputs (the shared comparator part in
// SimulatedThresholdInputModule, single-ended only), the connector LEDs, the PRBS
// error counter and the global trigger detector.
//
// Register 3 beyond the shared bits: 11-14 LED signal and 15-18 LED invert bits of
// input 0, 1, output 0, 1; 21, 22 synchronous data of output 0, 1; 23 PRBS counter
// running (clearing it restarts the counts); 24 the data channel c it watches; 25, 26
// output active. Register 6: bits 0-3 LED edge bits, 4-7 detector sensitivity, 8 arm
// pulse. Status: 18 PRBS bits received, 19 PRBS errors, 20 detector state.
//
// PRBS: while the counter runs, channel c receives bits when the FPGA routes its fixed
// test source to output 2 x slot + c and the module's synchronous data is on for c;
// they are in error unless the transmitter tap of link (slot, c) is one of the entry's
// `prbsPassingModes[c]` (default [[0, 1], [0, 1]]).
// Detector: an arm pulse clears the state; it becomes 1 once the entry's
// `globalTrigger` is true while a sensitivity flag is set, and stays so until the next
// arm pulse.
// Fault `prbsStatusFails` (in the entry's `faults`): while the counter runs, a status
// read (the word 0) is answered with status 6.
class SimulatedTriggerModule : public SimulatedThresholdInputModule
{
public:
    SimulatedTriggerModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);

    void PowerDown() override;

    // The LED mode 0-5 (off, on, level, inverted level, edge, inverted edge) of a
    // connector: 0, 1 the inputs, 2, 3 the outputs.
    int LedMode(unsigned connector) const;
    bool IsSyncData(unsigned output) const { return (m_Registers[3] >> (21 + (output & 1))) & 1; }
    bool IsOutputActive(unsigned output) const { return (m_Registers[3] >> (25 + (output & 1))) & 1; }

protected:
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    uint32_t StatusFlags() const override;
    bool RefusesExchange(uint32_t word) const override;

private:
    bool TapPasses(unsigned channel, unsigned tap) const;
    bool GlobalTriggerLine() const;

    // Latched as the status is read.
    mutable bool m_PrbsBits = false;
    mutable bool m_PrbsErrors = false;
    mutable bool m_DetectorState = false;
};

} // namespace VeltraneSimulation
