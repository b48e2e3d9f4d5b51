#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedSignal.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneSimulation
{

// The CPLD of a generator module and the board behind it: two 8-channel DC-DACs, the
// RF-DAC swing levels of the two outputs with their level-update handshake, two output
// relays, the DAC clocks, the delay line, the PRBS checker of the backplane data and
// the output monitors (good and trip). It looks at what the central FPGA was last
// told (link enables, taps, output selectors, line modes) and at the clock module's
// clock.
//
// CPLD registers beside those of the generic CPLD:
//   2 power: the rails; a write with bit 0 (CPLD reset) clears the other registers,
//     DACs, relays and error counter (the user flash stays);
//   3 control: bit o the relay of output o (moves at its strobe), bits 2..11 the delay
//     code (with bits 21..22 as bits 10..11 from hardware 1.1 on), bit 12 the delay
//     line's load: while low the line follows the code, while high it holds;
//   4..7 RF-DAC staging (register 4 + 2o + (level >> 1), 14 bits a level);
//   8 strobes, one bit a write (else an invalid access): bit o copies output o's
//     staging to its active swing and raises its level-update flag (status 23 + o),
//     which clears after `levelUpdate` polls while the clock module delivers a clock;
//     bit 2 + o moves relay o to control bit o; bit 4 loads the DC-DAC channels whose
//     input was written without update;
//   10 DC-DAC word: chip in bit 0, the 24-bit word in bits 4..27 (busy for
//     `cpldCommand`): command 0x8 writes the input, 0xB input and output; the word
//     0xC07FF0 sets every channel of the chip to 0x7FF;
//   11 error counter: bit 0 runs it (a rising edge clears its flags), bit 2 checks the
//     data of output 1 instead of output 0.
// Status flags: 16 + o output good, 18 + o trip, 23 + o level update pending, 25 bits
// received, 26 errors seen.
//
// Keys of the entry beside the generic ones: `prbs` {`skewPs`, `badWindow`}; faults
// `levelUpdateStuck` [bool, bool], `outputNotGood` [bool, bool], `outputForcedVolts`
// [null | volts, null | volts], `prbsNoBits`, `prbsAlwaysErrors`, `prbsFailingDelays`
// [[from s, to s], ...].
class SimulatedGeneratorCpld : public SimulatedModuleCpld
{
public:
    SimulatedGeneratorCpld(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);

    void SetConfiguration(ModuleConfiguration configuration) override;
    void PowerDown() override;
    void SetStateDirectory(const std::string& root) override;

    // Observation for tests.
    uint32_t DacInputCode(unsigned channel) const { return m_DacInput.at(channel); }
    uint32_t DacOutputCode(unsigned channel) const { return m_DacOutput.at(channel); }
    // The active swing code of level 0..3 of an output.
    uint32_t SwingCode(unsigned output, unsigned level) const { return m_Swing.at(output).at(level); }
    bool IsRelayClosed(unsigned output) const { return m_Relay.at(output); }
    bool IsDacClockOn(unsigned output) const;
    uint32_t EffectiveDelayCode() const { return m_EffectiveDelayCode; }
    bool IsErrorCounterRunning() const { return (Register(11) & 1) != 0; }
    // The DC level of an output in volts (its offset channel, or the forced value).
    double OutputVolts(unsigned output) const;
    bool IsTripped(unsigned output) const;
    // The open-circuit levels of output o's P and N legs while it sends a data 0 or 1
    // (RF-DAC level 0 or 1 around the DC level, the N leg mirrored; 4 V for the full
    // code range, as the uncalibrated amplitude rule has it); 0 V while its relay is
    // open or its output rails are off.
    SignalLegs SourceLevels(unsigned output, bool bit) const;
    // The same for RF-DAC level 0..3 (a PAM4 symbol: levels 0 and 1 the first swing
    // pair, 2 and 3 the second).
    SignalLegs SymbolLevels(unsigned output, unsigned level) const;
    bool IsOutputGood(unsigned output) const;
    uint32_t LedBits() const { return Register(3) & ((0x3u << 17) | (0xFu << 23)); }
    // The commands carried out, as (register, data), oldest first (the latest few
    // thousand).
    const std::vector<std::pair<unsigned, uint32_t>>& Commands() const { return m_Commands; }
    void ClearCommands() { m_Commands.clear(); }
    // The state file of the module in SPI channel `channel` under the simulation directory.
    static std::string StatePath(const std::string& root, unsigned channel);

protected:
    void AfterAnswer(const TimingConfiguration& timing) override;
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    uint32_t StatusFlags() const override;

private:
    struct Settings
    {
        double skewPs = 1000;
        double badWindow = 0.2;
        std::array<bool, 2> levelUpdateStuck {};
        std::array<bool, 2> outputNotGood {};
        std::array<std::optional<double>, 2> forcedVolts {};
        bool prbsNoBits = false;
        bool prbsAlwaysErrors = false;
        std::vector<std::pair<double, double>> failingDelays;
    };
    static Settings ReadSettings(const ModuleConfiguration& configuration);

    void ClearState();
    bool HandleStrobe(uint32_t data, const TimingConfiguration& timing);
    bool HandleDacWord(uint32_t data);
    void HandleControl(uint32_t data);
    bool IsLevelUpdatePending(unsigned output) const;
    // One look of the PRBS checker at the data it receives now.
    void CheckPrbs() const;
    std::string StateText() const;
    void WriteState() { WriteStateFile(StateText()); }

    Settings m_Settings;
    std::array<uint32_t, 16> m_DacInput {};
    std::array<uint32_t, 16> m_DacOutput {};
    std::array<bool, 16> m_DacLoadPending {};
    std::array<std::array<uint32_t, 4>, 2> m_Swing {};
    std::array<bool, 2> m_Relay {};
    std::array<BusyPeriod, 2> m_LevelUpdate;
    std::array<bool, 2> m_LevelUpdateRaised {};
    uint32_t m_EffectiveDelayCode = 0;
    mutable bool m_PrbsBits = false;
    mutable bool m_PrbsErrors = false;
    std::vector<std::pair<unsigned, uint32_t>> m_Commands;
};

} // namespace VeltraneSimulation
