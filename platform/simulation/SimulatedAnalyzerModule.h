#pragma once

#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedThresholdDac.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// The CPLD of an analyzer module and the two comparator inputs behind it.
//
// CPLD registers beside those of the generic CPLD:
//   2 power: stored (the rails);
//   3 control: bits 0, 1 termination relay of input 0, 1 off; bits 13, 14 input 0, 1
//     differential (each change of these four relays is logged with the time of the
//     hardware clock); bit 10 the data link set up; the other bits stored;
//   5 threshold DAC: data = (DAC word >> 4) << 8, busy for `cpldCommand`.
//
// An input's signal comes from the module entry's `inputs` (connector 0, then 1):
// {"level": v} a fixed level in volts, {"levels": [v1, v2, ...]} a signal visiting each
// level in turn; `thresholdOffset` (volts) is the comparator's own offset. The
// comparator of a single-ended input compares the signal with offset + (code / 4095 -
// 0.5) x span, span 7.28 V unterminated and 14.56 V terminated: high while the signal
// is above it (equal reads low). A differential input compares its P leg (the level)
// with its N leg (0 V); the DAC does not enter.
class SimulatedAnalyzerModule : public SimulatedModuleCpld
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

    explicit SimulatedAnalyzerModule(ModuleConfiguration configuration);

    void PowerDown() override;

    const SimulatedThresholdDac& Dac() const { return m_Dac; }
    // DAC reset words received since power-up.
    unsigned DacResets() const { return m_DacResets; }
    bool IsTerminated(unsigned input) const;
    bool IsDifferential(unsigned input) const;
    bool IsLinkSetUp() const { return (m_Registers[3] & 0x400) != 0; }
    const std::vector<RelayChange>& RelayChanges() const { return m_RelayChanges; }
    void ClearRelayChanges() { m_RelayChanges.clear(); }

    // The single-ended threshold of an input in volts, as the DAC and relay set it.
    double Threshold(unsigned input) const;
    // The comparator output of an input (0 or 1) with powered rails; nothing reaches
    // the FPGA without them or before the link is set up.
    Levels Comparator(unsigned input) const;

protected:
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;

private:
    struct Input
    {
        std::vector<double> levels {0.0};
        double thresholdOffset = 0;
    };
    std::array<Input, 2> Inputs() const;
    bool RailsGood() const;

    SimulatedThresholdDac m_Dac;
    unsigned m_DacResets = 0;
    std::vector<RelayChange> m_RelayChanges;
};

} // namespace VeltraneSimulation
