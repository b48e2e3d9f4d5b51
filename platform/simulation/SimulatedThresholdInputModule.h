#pragma once

#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedSignal.h"
#include "simulation/SimulatedThresholdDac.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// The part that the simulated analyzer and trigger modules share: a CPLD with two
// comparator inputs behind a threshold DAC and termination relays.
//
// CPLD registers beside those of the generic CPLD:
//   2 power: stored (the rails);
//   3 control: bits 0, 1 termination relay of input 0, 1 off; bit 10 the data link set
//     up; each change of a relay bit (the kind names them) is logged with the time of
//     the hardware clock; the rest stored;
//   5 threshold DAC: data = (DAC word >> 4) << 8, busy for `cpldCommand`.
//
// An input's signal is what the central FPGA's front end finds at its connector (the
// module entry's `inputs`, connector 0 then 1); `thresholdOffset` (volts) is the comparator's
// own offset. A comparator compares the signal with offset + (code / 4095 - 0.5) x
// span, span 7.28 V unterminated and 14.56 V terminated: high while the signal is
// above it (equal reads low). A swing below the signal's sensitivity shows no
// transitions: the comparator stays where the first level puts it. With a rail down
// it reads low.
class SimulatedThresholdInputModule : public SimulatedModuleCpld
{
public:
    // Which logic levels a comparator output shows.
    struct Levels
    {
        bool high = false;
        bool low = false;
    };
    // One relay movement: the control bit of the relay, its new state (bit set or
    // clear) and when it happened.
    struct RelayChange
    {
        unsigned bit;
        bool set;
        std::chrono::steady_clock::time_point time;
    };
    static constexpr std::size_t kKeptRelayChanges = 1024;

    void PowerDown() override;

    const SimulatedThresholdDac& Dac() const { return m_Dac; }
    // DAC reset words received since power-up.
    unsigned DacResets() const { return m_DacResets; }
    bool IsTerminated(unsigned input) const;
    // Whether input 0 or 1 compares its P leg with its N leg (not with the threshold).
    virtual bool IsDifferential(unsigned /*input*/) const { return false; }
    bool IsLinkSetUp() const { return (m_Registers[3] & 0x400) != 0; }
    const std::vector<RelayChange>& RelayChanges() const { return m_RelayChanges; }
    void ClearRelayChanges() { m_RelayChanges.clear(); }

    // The description entry of input 0 or 1 (the entry's `inputs`), or nothing (null).
    const nlohmann::json& InputEntry(unsigned input) const;
    // The threshold of an input in volts, as the DAC and relay set it.
    double Threshold(unsigned input) const;
    // The comparator output of input 0 or 1 as the FPGA receives it for the signal at
    // its connector.
    virtual Levels Comparator(unsigned input, const ComparatorSignal& signal) const;

protected:
    // The relay bits of register 3 that the change log records.
    SimulatedThresholdInputModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                  unsigned channel, std::vector<unsigned> relayBits);

    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    bool RailsGood() const;
    // The signal against the threshold of the input, or P against N when differential.
    Levels Compare(unsigned input, const ComparatorSignal& signal) const;

private:
    double ThresholdOffset(unsigned input) const;

    std::vector<unsigned> m_RelayBits;
    SimulatedThresholdDac m_Dac;
    unsigned m_DacResets = 0;
    std::vector<RelayChange> m_RelayChanges;
};

} // namespace VeltraneSimulation
