#pragma once

#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedThresholdDac.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneSimulation
{

// The CPLD of a solid-state switch module: the switch's control logic, the delay line
// of its control signal, the PRBS checker, the front panel and the trigger input's
// threshold DAC.
//
// Register 3: bits 0-11 delay code; bit 12 a transparent latch (low: the line follows
// the code; its rising edge holds the code); bit 15 PRBS run (a rising edge clears the
// checker's flags); bit 16 trigger input unterminated. Register 4: bits 0-2 control
// mode (000 sequencer, 010 local trigger, 100 global trigger, 001 manual; any other
// pattern holds the path), bit 3 manual path or inversion, bit 4 edge (the path toggles
// at each rising edge of the input), LED fields stored, bit 15 written set clears the
// front-panel overrides (not stored), bit 16 test routing. Register 6: DAC transfer
// words ((word >> 4) << 8 in the data).
//
// Status: rails as described (16-18), 19 PRBS bits seen, 20 PRBS errors, 21 path
// overridden, 22 control source overridden, 23 the switch's path.
//
// Inputs (entry keys): `localTriggerVolts` (above the threshold that DAC channel 0
// stands for: codes 0..4095 over -3.64..3.64 V unterminated, -7.28..7.28 V
// terminated), `sequencerInput`, `globalTriggerInput` (levels 0/1); a change of the
// entry (or of the threshold) is an edge. `frontPanel` {"pathOverride": null|0|1, "controlSourceOverride": bool}: its
// state at plug-in and every later change is a user at the panel.
//
// PRBS checker: bits arrive while the counter runs, the test routing is on, link 0 of
// the slot is enabled and the FPGA routes (slot, connector 0) to fixed source B; errors
// when `prbsAlwaysErrors` or the effective delay lies in one of `prbsFailingDelays`
// ([from, to] in seconds); `prbsNoBits` stops the bits.
class SimulatedSolidStateSwitchModule : public SimulatedModuleCpld
{
public:
    SimulatedSolidStateSwitchModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                    unsigned channel);

    void SetConfiguration(ModuleConfiguration configuration) override;
    void PowerDown() override;
    void SetStateDirectory(const std::string& root) override;

    unsigned Path() const { return m_Path; }
    unsigned ControlMode() const { return m_Registers[4] & 7; }
    unsigned EffectiveDelayCode() const;
    bool IsTerminated() const { return (m_Registers[3] & (1u << 16)) == 0; }
    bool IsPathOverridden() const { return m_PathOverride.has_value(); }
    bool IsControlSourceOverridden() const { return m_SourceOverride; }
    const SimulatedThresholdDac& Dac() const { return m_Dac; }
    // The threshold in volts that DAC channel 0 sets for the termination.
    double ThresholdVolts() const;
    std::string StateText() const;

    static std::string StatePath(const std::string& root, unsigned channel);

protected:
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    uint32_t StatusFlags() const override;

private:
    struct Inputs
    {
        double localTriggerVolts = 0;
        bool sequencer = false;
        bool global = false;
    };

    void ReadEntry(bool pluggedIn);
    // The mode the control logic follows (the local trigger under a source override).
    unsigned EffectiveMode() const;
    // The level of the input of the mode the logic follows.
    bool InputLevel() const;
    // The path from the control logic after a change; `before` is the input's level
    // before it, so a rise toggles the path in edge mode.
    void UpdatePath(bool before);
    bool PrbsBits() const;
    bool PrbsErrors() const;
    void WriteState() { WriteStateFile(StateText()); }

    SimulatedThresholdDac m_Dac;
    Inputs m_Inputs;
    nlohmann::json m_FrontPanel;
    std::optional<unsigned> m_PathOverride;
    bool m_SourceOverride = false;
    unsigned m_Path = 0;
    unsigned m_LatchedCode = 0;
    bool m_PrbsErrorsSeen = false;
    bool m_PrbsNoBits = false;
    bool m_PrbsAlwaysErrors = false;
    std::vector<std::pair<double, double>> m_FailingDelays;
};

} // namespace VeltraneSimulation
