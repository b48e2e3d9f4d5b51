/*
 * Adds PRBS and global trigger results to the shared comparator part. Nothing runs in the
 * background: StatusFlags samples the routing, the tap and the trigger line when it is called and
 * latches what it finds in mutable flags, so a condition that comes and goes between two calls
 * leaves no trace. HandleCommand clears those flags on the matching writes before it passes the
 * data to the base class.
 */
#include "simulation/SimulatedTriggerModule.h"

#include "simulation/DescriptionReader.h"

#include <algorithm>

namespace VeltraneSimulation
{

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr unsigned kRegister6 = 6;
constexpr uint32_t kPrbsRun = 1u << 23;
constexpr uint32_t kArm = 1u << 8;
constexpr uint32_t kSensitivity = 0xF0;

} // namespace

SimulatedTriggerModule::SimulatedTriggerModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                               unsigned channel)
    : SimulatedThresholdInputModule(std::move(configuration), backplane, channel, {0, 1})
{
}

void SimulatedTriggerModule::PowerDown()
{
    SimulatedThresholdInputModule::PowerDown();
    m_PrbsBits = m_PrbsErrors = m_DetectorState = false;
}

int SimulatedTriggerModule::LedMode(unsigned connector) const
{
    connector &= 3;
    const bool signal = (m_Registers[kControlRegister] >> (11 + connector)) & 1;
    const bool invert = (m_Registers[kControlRegister] >> (15 + connector)) & 1;
    const bool edge = (m_Registers[kRegister6] >> connector) & 1;
    if (!signal)
        return invert ? 1 : 0;
    // Signal, edge and invert all set give 4 + 1 = 5; the edge bit has no effect without the
    // signal bit.
    return (edge ? 4 : 2) + (invert ? 1 : 0);
}

bool SimulatedTriggerModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    // A write with the run bit clear drops the results even when the counter was already stopped.
    if (reg == kControlRegister && (data & kPrbsRun) == 0)
        m_PrbsBits = m_PrbsErrors = false;
    // The state can return at the next status read if the line is still true and register 6 holds
    // a sensitivity bit.
    if (reg == kRegister6 && (data & kArm) != 0)
        m_DetectorState = false;
    return SimulatedThresholdInputModule::HandleCommand(reg, data, timing);
}

bool SimulatedTriggerModule::TapPasses(unsigned channel, unsigned tap) const
{
    const nlohmann::json& modes = DescriptionReader::Member(m_Configuration.source, "prbsPassingModes");
    // Without the array, taps 0 and 1 pass on both channels; with it, a channel that has no list
    // of its own passes none.
    if (!modes.is_array())
        return tap == 0 || tap == 1;
    const nlohmann::json& passing = DescriptionReader::Element(modes, channel);
    return passing.is_array() && std::any_of(passing.begin(), passing.end(), [tap](const nlohmann::json& mode) {
               return mode.is_number_unsigned() && mode.get<unsigned>() == tap;
           });
}

bool SimulatedTriggerModule::GlobalTriggerLine() const
{
    return DescriptionReader::Flag(m_Configuration.source, "globalTrigger");
}

uint32_t SimulatedTriggerModule::StatusFlags() const
{
    const uint32_t control = m_Registers[kControlRegister];
    if (control & kPrbsRun)
    {
        // Data channel c of the module is the FPGA's output and link 2 x slot + c.
        const unsigned channel = (control >> 24) & 1;
        // Slot 3, channel 1 is output 7. Errors are looked for only where bits arrive, so an
        // unrouted channel sets neither flag.
        if (IsSyncData(channel) && Backplane().RoutesFixedSource(2 * Slot() + channel))
        {
            m_PrbsBits = true;
            if (!TapPasses(channel, Backplane().TransmitterTap(2 * Slot() + channel)))
                m_PrbsErrors = true;
        }
    }
    if ((m_Registers[kRegister6] & kSensitivity) && GlobalTriggerLine())
        m_DetectorState = true;
    // The latches are updated first, so this read already reports what it found.
    uint32_t flags = SimulatedThresholdInputModule::StatusFlags();
    if (m_PrbsBits)
        flags |= 1u << 18;
    if (m_PrbsErrors)
        flags |= 1u << 19;
    if (m_DetectorState)
        flags |= 1u << 20;
    return flags;
}

bool SimulatedTriggerModule::RefusesExchange(uint32_t word) const
{
    const bool fault =
        DescriptionReader::Flag(DescriptionReader::Member(m_Configuration.source, "faults"), "prbsStatusFails");
    // The run bit is taken from the stored register, so a control write that clears it ends the
    // refusals.
    return fault && word == 0 && (m_Registers[kControlRegister] & kPrbsRun) != 0;
}

} // namespace VeltraneSimulation
