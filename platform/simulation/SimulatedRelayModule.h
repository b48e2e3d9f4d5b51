#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/SimulatedModuleCpld.h"
#include "WaitClock.h"

#include <array>
#include <cstdint>
#include <string>

namespace VeltraneSimulation
{

// The CPLD of a relay module with its two relays: drivers, contacts and feedback.
//
// Register 3: per relay a field (bits 0-1 relay 0, 2-3 relay 1); 00/01 drives the relay
// to path 0/1, 10/11 hands it to the sequencer (toggle/direct), which has no data here:
// the relay holds its position. Bit 9 (synchronous) and bit 8 (strobe) are recorded;
// both relays commanded by one write move at the same instant in either case.
// Register 5 (LEDs) is stored.
//
// Status: the driver follows the command at once (bits 20/21 the driven path, 22/23
// valid). The contacts break at once and make after `relaySwitch` (timing entry), with
// both feedback bits clear in between; then bit 16 + 2r is "not at path 1" and bit
// 17 + 2r "at path 1". Bit 24 is set for relay type 0 (entry `relayType`, 0 or 1).
// Without power the contacts fall back to path 0 (mono-stable relays).
//
// Faults of the entry, each an array of two flags, one per relay: `relayStuck` (the
// contacts never move), `relayDriverInvalid` (valid bit clear), `relayDriverWrongPath`
// (the driver reports the other path), `relayFeedbackBothHigh`, `relayFeedbackBothLow`,
// `relayFlickerOnce` (the next answer after the flag is set shows both feedback bits
// clear, once). Every movement goes on the instrument's SimulatedRelaySwitchLog.
//
// With a simulation directory, state/slot<N>-relay.txt (N the slot number from 1)
// holds the relays' state, kept current at every exchange that changes it.
class SimulatedRelayModule : public SimulatedModuleCpld
{
public:
    SimulatedRelayModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);

    void SetConfiguration(ModuleConfiguration configuration) override;
    void PowerDown() override;
    void SetStateDirectory(const std::string& root) override;

    // Where the contacts are: 0, 1, or -1 between the paths.
    int ContactPosition(unsigned relay) const;
    // The path the driver was last given, and whether the relay is under sequencer
    // control (the field's value 2 or 3, else 0).
    unsigned DrivenPath(unsigned relay) const { return m_Relays.at(relay).target; }
    unsigned SequencerMode(unsigned relay) const;
    unsigned StrobeCount() const { return m_Strobes; }
    // The state file's text.
    std::string StateText() const;

    static std::string StatePath(const std::string& root, unsigned channel);

protected:
    void AfterAnswer(const TimingConfiguration& timing) override;
    bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing) override;
    uint32_t StatusFlags() const override;

private:
    struct Faults
    {
        std::array<bool, 2> stuck {};
        std::array<bool, 2> driverInvalid {};
        std::array<bool, 2> driverWrongPath {};
        std::array<bool, 2> bothHigh {};
        std::array<bool, 2> bothLow {};
        std::array<bool, 2> flickerOnce {};
    };
    struct Relay
    {
        unsigned target = 0;   // the driven path
        unsigned position = 0; // where the contacts rest (or went from)
        BusyPeriod moving;     // contacts between the paths
        VeltraneInstrument::WaitClock::TimePoint restsAt {}; // in poll counting: at rest by then
        bool flicker = false;  // the next answer shows both feedback bits clear
    };

    static bool IsMoving(const Relay& relay);
    void ReadSettings();
    void Drive(unsigned relay, unsigned path, VeltraneInstrument::WaitClock::TimePoint now,
               const TimingConfiguration& timing);
    void WriteState() { WriteStateFile(StateText()); }

    unsigned m_RelayType = 0;
    Faults m_Faults;
    std::array<Relay, 2> m_Relays;
    unsigned m_Strobes = 0;
};

} // namespace VeltraneSimulation
