#pragma once

#include "simulation/SimulatedBackplane.h"
#include "simulation/SimulatedSignal.h"

#include <array>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// The signals at the front-end inputs of the simulated instrument: what reaches
// connector c of the analyzer or trigger module in slot s (front-end input
// n = c + 2 x s), read from the module entry's `inputs` and, for a cable, from the
// generator and the FPGA it comes from. A light view of the modules on the backplane
// (`SimulatedCentralFpga::FrontEnd()`); the central FPGA asks it for what the
// comparators of its front-end inputs are given.
//
// An input entry is one of
//   {"level": v}            a fixed level in volts at the connector (N leg 0 V);
//   {"levels": [v1, ...]}   a signal visiting each level over and over;
//   {"cable": {"slot": s, "connector": c, "attenuation": 1.0, "broken": false,
//              "noise": 0.0, "dropout": 0.0}}
//                           generator output (s, c) through a cable: the output's
//                           open-circuit P and N levels (its source has 50 ohm) into
//                           the input's load (terminated 50 ohm: half; unterminated:
//                           all), times the attenuation; 0 V from an output that is
//                           off or unpowered, and at a broken cable. `noise` (volts
//                           rms) and `dropout` (share of the time without signal,
//                           0..1) act on the received bits, drawn from a random
//                           source seeded with the cable's `seed` (default 1).
// with the optional `thresholdOffset` (the comparator's own offset, volts) and, on an
// analyzer input, `sensitivity` (volts, default 0.01): a swing below it makes the
// comparator show no transitions (it stays where a data 0 puts it).
//
// Which bits a cabled output carries follows from the FPGA's selector of that output:
// a sequencer channel while the sequencer runs the values among the latest bits it
// played on it (kRecentBits), while it stops a 0; a sequencer trigger line its present
// level; the divided clock and the fixed test source 0s and 1s; anything else a 0.
// An output in generator mode 3 (PAM4) sends its channel's bits two to a symbol.
class SimulatedFrontEndSignals
{
public:
    static constexpr unsigned kRecentBits = 1024;
    static constexpr double kAnalyzerSensitivity = 0.01;

    // What feeds an input.
    enum class Source
    {
        kNone,             // no analyzer or trigger module at the input
        kLevels,           // the entry's `level` / `levels`
        kSequencerChannel, // a cable from an output carrying sequencer channel `sourceIndex`
        kSequencerTrigger, // ... sequencer trigger line `sourceIndex`
        kDividedClock,     // ... the divided clock
        kFixedTestSource,  // ... the fixed test source (PRBS)
        kNothing,          // ... an output switched off at the FPGA (or an unknown selector)
    };

    // Everything the receiving side of front-end input n needs to know.
    //   zero, one:     the levels at the connector for a data 0 and a data 1 (a fixed
    //                  entry: its lowest and highest level), after load, attenuation
    //                  and a broken cable;
    //   bothBits:      0s and 1s arrive (the source plays both, or the entry visits
    //                  more than one level);
    //   swing:         half the difference between the comparator inputs of a 1 and
    //                  a 0 (P - N when differential, P when single-ended);
    //   toggles:       both bits, swing >= sensitivity, not broken;
    //   differential:  the decision point is P against N; otherwise P against
    //                  `threshold` (volts, DAC, termination and offset).
    struct Received
    {
        Source source = Source::kNone;
        unsigned sourceIndex = 0;
        // The cable's generator output (slot, connector) and its FPGA output number
        // (2 x slot + connector); -1 without a cable.
        int generatorSlot = -1;
        int generatorConnector = -1;
        int fpgaOutput = -1;
        SignalLegs zero;
        SignalLegs one;
        bool bothBits = false;
        double swing = 0;
        bool toggles = false;
        bool broken = false;
        double noise = 0;
        double dropout = 0;
        uint64_t seed = 1; // the cable's random source ("seed")
        double attenuation = 1.0;
        double sensitivity = 0;
        bool differential = false;
        double threshold = 0;
        // The cabled output sends PAM4 (generator mode 3, code 10 in register 1006):
        // each two bits of its sequencer channel are one symbol, RF-DAC level first
        // bit + 2 x second bit, and `symbols` are the four levels at the connector.
        bool pam4 = false;
        std::array<SignalLegs, 4> symbols {};
    };

    explicit SimulatedFrontEndSignals(const SimulatedBackplane& backplane) : m_Backplane(backplane) {}

    // Front-end input n = connector + 2 x slot.
    Received Receive(unsigned input) const;
    ComparatorSignal SignalAt(unsigned input) const;

private:
    struct Described
    {
        Received received;
        std::vector<SignalLegs> levels;
    };
    Described Describe(unsigned input) const;

    const SimulatedBackplane& m_Backplane;
};

} // namespace VeltraneSimulation
