/*
 * Turns register writes into comparator results for two inputs. Control writes select the
 * termination and log relay movements, while DAC writes go on to the threshold DAC. Comparator
 * first asks for good rails; for a single-ended input, Compare then derives the threshold from the
 * DAC code, the relay bit and the described offset at each call, so a changed setting takes effect
 * at the next comparison.
 */
#include "simulation/SimulatedThresholdInputModule.h"

#include "WaitClock.h"
#include "simulation/DescriptionReader.h"

namespace VeltraneSimulation
{

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr unsigned kDacRegister = 5;
constexpr uint32_t kDacReset = 0x770000;
constexpr double kUnterminatedSpan = 7.28;
constexpr double kTerminatedSpan = 14.56;

} // namespace

SimulatedThresholdInputModule::SimulatedThresholdInputModule(ModuleConfiguration configuration,
                                                             const SimulatedBackplane& backplane, unsigned channel,
                                                             std::vector<unsigned> relayBits)
    : SimulatedModuleCpld(std::move(configuration), backplane, channel), m_RelayBits(std::move(relayBits))
{
}

// The relay log survives a power-down; the DAC codes, its word history and the reset count do not.
void SimulatedThresholdInputModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    m_Dac.Reset();
    m_DacResets = 0;
}

bool SimulatedThresholdInputModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    if (reg == kControlRegister)
    {
        // Needs the old value, so it must come before the register is overwritten below; going
        // from 0x1 to 0x3 leaves only bit 1 changed.
        const uint32_t changed = m_Registers[kControlRegister] ^ data;
        for (unsigned bit : m_RelayBits)
        {
            if ((changed >> bit) & 1)
            {
                if (m_RelayChanges.size() == kKeptRelayChanges)
                    m_RelayChanges.erase(m_RelayChanges.begin());
                m_RelayChanges.push_back({bit, ((data >> bit) & 1) != 0, VeltraneInstrument::WaitClock::Now()});
            }
        }
        m_Registers[kControlRegister] = data;
        return true;
    }
    if (reg == kDacRegister)
    {
        // Data 0x07700000 becomes the word 0x770000, which counts as a reset.
        const uint32_t word = (data >> 8) << 4;
        if ((word & 0xFFFFFF) == kDacReset)
            ++m_DacResets;
        m_Dac.Write(word);
        m_Registers[kDacRegister] = data;
        StartCommandBusy(timing);
        return true;
    }
    return SimulatedModuleCpld::HandleCommand(reg, data, timing);
}

bool SimulatedThresholdInputModule::IsTerminated(unsigned input) const
{
    return ((m_Registers[kControlRegister] >> (input & 1)) & 1) == 0;
}

const nlohmann::json& SimulatedThresholdInputModule::InputEntry(unsigned input) const
{
    return DescriptionReader::Element(DescriptionReader::Member(m_Configuration.source, "inputs"), input);
}

double SimulatedThresholdInputModule::ThresholdOffset(unsigned input) const
{
    return DescriptionReader::Number(InputEntry(input), "thresholdOffset", 0.0);
}

double SimulatedThresholdInputModule::Threshold(unsigned input) const
{
    const double span = IsTerminated(input) ? kTerminatedSpan : kUnterminatedSpan;
    // Code 0 lies half a span below the offset and 4095 half a span above: -3.64 V and 3.64 V when
    // unterminated with no offset.
    return ThresholdOffset(input & 1) + (m_Dac.Code(input & 1) / 4095.0 - 0.5) * span;
}

bool SimulatedThresholdInputModule::RailsGood() const
{
    // StatusFlags is virtual, so the side effects of an override, such as the latching in the
    // trigger module, happen on a comparator read too.
    const uint32_t flags = StatusFlags();
    return (flags & (1u << 16)) && (flags & (1u << 17));
}

SimulatedThresholdInputModule::Levels
SimulatedThresholdInputModule::Compare(unsigned input, const ComparatorSignal& signal) const
{
    // Both flags stay false for a signal without levels; both set means that the output toggles.
    Levels result;
    const bool differential = IsDifferential(input);
    // A differential input is judged by the sign of P minus N, so the DAC and the termination do
    // not matter here.
    const double threshold = differential ? 0.0 : Threshold(input);
    const bool toggles = SignalSwing(signal.levels, differential) >= signal.sensitivity;
    for (const SignalLegs& legs : signal.levels)
    {
        if ((differential ? legs.p - legs.n : legs.p) > threshold)
            result.high = true;
        else
            result.low = true;
        if (!toggles)
            break;
    }
    return result;
}

SimulatedThresholdInputModule::Levels
SimulatedThresholdInputModule::Comparator(unsigned input, const ComparatorSignal& signal) const
{
    if (!RailsGood())
        return {false, true};
    return Compare(input, signal);
}

} // namespace VeltraneSimulation
