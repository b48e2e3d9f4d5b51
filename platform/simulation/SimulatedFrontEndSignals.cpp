/*
 * Works out which voltage levels reach a front-end input and how the receiving side should treat
 * them. Describe does all the work: it finds the module at the input, then takes either the fixed
 * levels of the module's entry or follows the cable back to a generator output and the FPGA source
 * routed to it. Receive and SignalAt each run Describe and hand out a different part of its
 * result. No result is kept between calls, so an answer reflects the modules, registers and
 * pattern engine at the moment of the call.
 */
#include "simulation/SimulatedFrontEndSignals.h"

#include "simulation/DescriptionReader.h"
#include "simulation/SimulatedFpgaWords.h"
#include "simulation/SimulatedGeneratorCpld.h"
#include "simulation/SimulatedPatternEngine.h"
#include "simulation/SimulatedThresholdInputModule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace VeltraneSimulation
{

namespace
{

using nlohmann::json;

using DescriptionReader::Flag;
using DescriptionReader::Number;

// A numeric `level` wins over `levels`, and list items that are not numbers are skipped. The
// result has at least one element, 0 V when nothing usable is given, because Describe dereferences
// the smallest and largest element without a check.
std::vector<SignalLegs> FixedLevels(const json& entry)
{
    const json& level = DescriptionReader::Member(entry, "level");
    if (level.is_number())
        return {{level.get<double>(), 0.0}};
    std::vector<SignalLegs> levels;
    const json& list = DescriptionReader::Member(entry, "levels");
    if (list.is_array())
        for (const json& value : list)
            if (value.is_number())
                levels.push_back({value.get<double>(), 0.0});
    return levels.empty() ? std::vector<SignalLegs> {{}} : levels;
}

} // namespace

SimulatedFrontEndSignals::Described SimulatedFrontEndSignals::Describe(unsigned input) const
{
    Described described;
    Received& received = described.received;
    const unsigned slot = input / 2;
    const unsigned connector = input % 2;
    // Modules are numbered one above their slot: input 5 is slot 2, connector 1, and so Module(3).
    // The cast also gives null for a module of another kind, which is then treated like an empty
    // slot.
    const auto* module = dynamic_cast<const SimulatedThresholdInputModule*>(m_Backplane.Module(slot + 1));
    if (module == nullptr)
    {
        described.levels = {SignalLegs {}};
        return described;
    }
    received.differential = module->IsDifferential(connector);
    received.threshold = module->Threshold(connector);

    const json& entry = module->InputEntry(connector);
    // Other modules keep a sensitivity of 0, so for them a swing of any size above 0 counts as
    // toggling.
    if (module->Configuration().kind == "analyzer")
        received.sensitivity = Number(entry, "sensitivity", kAnalyzerSensitivity);

    const json& cable = DescriptionReader::Member(entry, "cable");
    if (!cable.is_object())
    {
        received.source = Source::kLevels;
        described.levels = FixedLevels(entry);
        // Levels are ordered by their P leg alone, since fixed entries keep N at 0 V. Levels 0.3,
        // -0.1 and 0.2 give zero = -0.1 and one = 0.3; a single level gives the same element twice
        // and so bothBits false.
        const auto [lowest, highest] = std::minmax_element(
            described.levels.begin(), described.levels.end(), [](const SignalLegs& a, const SignalLegs& b) { return a.p < b.p; });
        received.zero = *lowest;
        received.one = *highest;
        received.bothBits = received.zero.p != received.one.p;
    }
    else
    {
        const double generatorSlot = Number(cable, "slot", -1);
        const double generatorConnector = Number(cable, "connector", 0);
        received.attenuation = Number(cable, "attenuation", 1.0);
        received.broken = Flag(cable, "broken");
        received.noise = std::max(0.0, Number(cable, "noise", 0.0));
        received.dropout = std::clamp(Number(cable, "dropout", 0.0), 0.0, 1.0);
        // The clamp comes before the cast because converting a negative or too large double to an
        // unsigned integer is undefined; 1e18 still fits in 64 bits.
        received.seed = static_cast<uint64_t>(std::clamp(Number(cable, "seed", 1.0), 0.0, 1e18));
        received.source = Source::kNothing;
        // The numbers are checked while still doubles, before they are cast to unsigned. A missing
        // slot (-1), a fraction such as 2.5 or a slot above 6 leaves the cable unplaced: the
        // source stays kNothing and the input gets 0 V.
        const bool placed = generatorSlot >= 0 && generatorSlot < 7 && std::floor(generatorSlot) == generatorSlot &&
                            (generatorConnector == 0 || generatorConnector == 1);
        auto* generator =
            placed ? dynamic_cast<const SimulatedGeneratorCpld*>(m_Backplane.Module(static_cast<unsigned>(generatorSlot) + 1))
                   : nullptr;
        if (placed)
        {
            received.generatorSlot = static_cast<int>(generatorSlot);
            received.generatorConnector = static_cast<int>(generatorConnector);
            received.fpgaOutput = 2 * received.generatorSlot + received.generatorConnector;
        }
        // Without a playing source the output sends a steady data 0, which is the generator's
        // level 0 and not necessarily 0 V.
        bool zeros = true;
        bool ones = false;
        if (placed)
        {
            const unsigned output = static_cast<unsigned>(received.fpgaOutput);
            const unsigned selector = m_Backplane.OutputSelector(output);
            const SimulatedPatternEngine& engine = m_Backplane.PatternEngine();
            if (selector < SimulatedPatternEngine::kChannels)
            {
                received.source = Source::kSequencerChannel;
                received.sourceIndex = selector;
                const unsigned state = engine.State();
                const bool running = state == SimulatedPatternEngine::kStarting ||
                                     state == SimulatedPatternEngine::kWaiting ||
                                     state == SimulatedPatternEngine::kExecuting;
                if (running)
                {
                    // An empty history counts as zeros, so there is at least one level to report.
                    // A history of "0000" gives only zeros, "0110" both bits.
                    const std::string recent = engine.LatestBits(selector, kRecentBits);
                    zeros = recent.empty() || recent.find('0') != std::string::npos;
                    ones = recent.find('1') != std::string::npos;
                }
            }
            else if (selector < FpgaWords::kSequencerTriggerSource + SimulatedPatternEngine::kTriggerLines)
            {
                received.source = Source::kSequencerTrigger;
                received.sourceIndex = selector - FpgaWords::kSequencerTriggerSource;
                ones = ((engine.LineLevels() >> received.sourceIndex) & 1) != 0;
                zeros = !ones;
            }
            else if (selector == FpgaWords::kDividedClockSource || selector == FpgaWords::kFixedTestSource)
            {
                received.source = selector == FpgaWords::kDividedClockSource ? Source::kDividedClock : Source::kFixedTestSource;
                // The zeros are already set by default, so this makes both bits arrive.
                ones = true;
            }
        }
        // What the cable delivers of the output's source levels into the input's load.
        const auto arriving = [&](unsigned level) {
            if (generator == nullptr || received.broken ||
                !m_Backplane.IsSlotEnabled(static_cast<unsigned>(received.generatorSlot)))
                return SignalLegs {};
            const SignalLegs source = generator->SymbolLevels(static_cast<unsigned>(received.generatorConnector), level);
            // A terminated input forms an equal divider with the source's 50 ohm. A source leg of
            // 1.0 V with attenuation 0.5 arrives as 0.25 V terminated and 0.5 V unterminated.
            const double share = (module->IsTerminated(connector) ? 0.5 : 1.0) * received.attenuation;
            return SignalLegs {source.p * share, source.n * share};
        };
        received.zero = arriving(0);
        received.one = arriving(1);
        received.bothBits = zeros && ones;
        // The source is tested first because only a placed cable can have a sequencer channel, so
        // the output number in the shift is not negative. Output 5 has its mode in bits 10 and 11.
        received.pam4 = received.source == Source::kSequencerChannel &&
                        ((m_Backplane.WrittenRegister(FpgaWords::kGeneratorModes) >> (2 * received.fpgaOutput)) & 3) ==
                            FpgaWords::kPam4ModeCode;
        if (received.pam4)
        {
            // All four symbol levels are filled in, but only those the played bits can form join
            // the levels the comparator sees. With both bits that is all four, with zeros only
            // just level 0, with ones only just level 3.
            for (unsigned level = 0; level < received.symbols.size(); ++level)
            {
                received.symbols[level] = arriving(level);
                // The symbols the bits played make: a 0 or 1 in either place.
                if ((level & 1 ? ones : zeros) && (level & 2 ? ones : zeros))
                    described.levels.push_back(received.symbols[level]);
            }
        }
        else
        {
            if (zeros)
                described.levels.push_back(received.zero);
            if (ones)
                described.levels.push_back(received.one);
        }
    }
    received.swing = SignalSwing(described.levels, received.differential);
    // The test for a swing above 0 matters where the sensitivity is 0, since a flat signal would
    // otherwise pass the comparison with it.
    received.toggles =
        received.bothBits && !received.broken && received.swing > 0 && received.swing >= received.sensitivity;
    return described;
}

SimulatedFrontEndSignals::Received SimulatedFrontEndSignals::Receive(unsigned input) const
{
    return Describe(input).received;
}

ComparatorSignal SimulatedFrontEndSignals::SignalAt(unsigned input) const
{
    Described described = Describe(input);
    return {std::move(described.levels), described.received.sensitivity};
}

} // namespace VeltraneSimulation
