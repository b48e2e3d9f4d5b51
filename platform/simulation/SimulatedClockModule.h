#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/SimulatedHmc1033.h"
#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedThresholdDac.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace VeltraneSimulation
{

// The clock module's CPLD and the board behind it: the PLL synthesizer, the reference
// selector, the bypass, the frequency meter and the trigger threshold DAC.
//
// CPLD registers beside those of the generic CPLD:
//   2 power: stored (the rails), bit 4 the PLL supply;
//   3 control: bit 0 clock output source, bit 1 external reference, bit 2 bypass,
//     bits 5..8 the LED lines, bit 9 termination relay off (recorded); bit 10 ignored;
//   5 PLL register address (0..63); 6 PLL register data: starts the transfer (busy for
//     `cpldCommand`), bit 24 reads the addressed register into the read latch;
//   7 frequency meter: a write of 0 latches bit 21 (ready) and the count in 100 Hz,
//     once the gate (`frequencyGate`) has passed since the clock last changed;
//   8 trigger DAC: data = (DAC word >> 4) << 8, busy for `cpldCommand`.
// Status bit 27 is the PLL lock. Writes of PLL registers 2, 3, 4, 6 or VCO register 2,
// a switch of reference or bypass, a change of the reference and the PLL supply coming
// on restart the lock acquisition (`pllLock`); the lock conditions are looked at
// every time, so a register or fault that breaks them drops the lock at once.
//
// Description keys of the entry: `internalReference` (Hz), `externalReference` (Hz,
// null: nothing connected), `pllChipId`; faults `pllNeverLocks`, `pllChipIdGlitches`,
// `frequencyMeterNeverReady`. A changed entry takes effect at once and keeps the
// registers.
class SimulatedClockModule : public SimulatedModuleCpld
{
public:
    // One transfer to the PLL, as it went over its serial interface.
    struct PllAccess
    {
        unsigned address;
        uint32_t data; // written, or the answer of a read
        bool read;
    };
    static constexpr std::size_t kKeptAccesses = 4096;

    SimulatedClockModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);

    void SetConfiguration(ModuleConfiguration configuration) override;
    void PowerDown() override;

    // The clock the module gives the FPGA (and the meter counts), in hertz: the
    // selected reference when bypassed, else the PLL output while locked, else 0.
    double ClockFrequency() const;
    // The selected reference in hertz; 0 when none is connected.
    double Reference() const;
    // What the PLL registers set the output to, locked or not.
    double PllOutput() const { return m_Pll.Output(Reference()); }
    bool IsPllLocked() const;
    const SimulatedHmc1033& Pll() const { return m_Pll; }
    const SimulatedThresholdDac& Dac() const { return m_Dac; }
    // The PLL transfers since the last ClearPllAccesses (the latest kKeptAccesses).
    const std::vector<PllAccess>& PllAccesses() const { return m_PllAccesses; }
    void ClearPllAccesses() { m_PllAccesses.clear(); }

protected:
    void AfterAnswer(const TimingConfiguration& timing) override;
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    uint32_t StatusFlags() const override;

private:
    struct Settings
    {
        double internalReference = 10e6;
        std::optional<double> externalReference = 10e6;
        uint32_t chipId = 0xA7975;
        bool pllNeverLocks = false;
        long chipIdGlitches = 0;
        bool frequencyMeterNeverReady = false;
    };
    static Settings ReadSettings(const ModuleConfiguration& configuration);

    void RestartLock(const TimingConfiguration& timing);
    void TransferToPll(uint32_t data);
    uint32_t MeterReading();

    Settings m_Settings;
    SimulatedHmc1033 m_Pll;
    SimulatedThresholdDac m_Dac;
    std::vector<PllAccess> m_PllAccesses;
    BusyPeriod m_Locking;   // lock acquisition after a restart
    BusyPeriod m_Gate;      // frequency meter gate after a clock change
    double m_SeenClock = 0; // the clock at the last look
    TimingConfiguration m_Timing;
};

} // namespace VeltraneSimulation
