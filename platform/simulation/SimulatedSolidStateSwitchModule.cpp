/*
 * Works out which of two paths the switch takes from register writes, trigger inputs and front
 * panel overrides. ReadEntry and HandleCommand both note the input level before they change
 * anything and hand it to UpdatePath, which needs it to recognise a rising edge. The path is
 * stored rather than computed on demand, because edge and hold modes depend on its history.
 * StatusFlags and StateText report it with the overrides; the PRBS bits are derived from
 * registers, backplane routing and faults.
 */
#include "simulation/SimulatedSolidStateSwitchModule.h"

#include "simulation/DescriptionReader.h"

#include <sstream>

namespace VeltraneSimulation
{

using nlohmann::json;

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr unsigned kSwitchRegister = 4;
constexpr unsigned kDacRegister = 6;
constexpr uint32_t kDelayCodeMask = 0xFFF;
constexpr uint32_t kLatch = 1u << 12;
constexpr uint32_t kPrbsRun = 1u << 15;
// Bit 3 has two meanings: in manual mode it is the path itself, in level mode it inverts the
// input.
constexpr uint32_t kPathBit = 1u << 3;
constexpr uint32_t kEdgeBit = 1u << 4;
constexpr uint32_t kClearOverride = 1u << 15;
constexpr uint32_t kTestRouting = 1u << 16;
constexpr unsigned kModeSequencer = 0b000;
constexpr unsigned kModeLocal = 0b010;
constexpr unsigned kModeGlobal = 0b100;
constexpr unsigned kModeManual = 0b001;
// The threshold range of the trigger input over the DAC's codes, as the default
// calibration tables give it.
constexpr double kUnterminatedRange = 3.64;
constexpr double kTerminatedRange = 7.28;

using DescriptionReader::Member;

// Accepts true or a non-zero number; text such as "true" counts as false.
bool Flag(const json& object, const char* key)
{
    const json& value = Member(object, key);
    return value.is_boolean() ? value.get<bool>() : value.is_number() && value.get<double>() != 0;
}

} // namespace

SimulatedSolidStateSwitchModule::SimulatedSolidStateSwitchModule(ModuleConfiguration configuration,
                                                                 const SimulatedBackplane& backplane, unsigned channel)
    : SimulatedModuleCpld(std::move(configuration), backplane, channel)
{
    ReadEntry(true);
}

std::string SimulatedSolidStateSwitchModule::StatePath(const std::string& root, unsigned channel)
{
    return root + "/state/slot" + std::to_string(channel) + "-solidStateSwitch.txt";
}

void SimulatedSolidStateSwitchModule::ReadEntry(bool pluggedIn)
{
    const json& entry = Configuration().source;
    // Must be read before the inputs change below, or a trigger that goes high with this entry
    // would show no edge.
    const bool before = InputLevel();
    m_Inputs.localTriggerVolts = DescriptionReader::Number(entry, "localTriggerVolts", 0.0);
    m_Inputs.sequencer = Flag(entry, "sequencerInput");
    m_Inputs.global = Flag(entry, "globalTriggerInput");

    const json& faults = Member(entry, "faults");
    m_PrbsNoBits = Flag(faults, "prbsNoBits");
    m_PrbsAlwaysErrors = Flag(faults, "prbsAlwaysErrors");
    m_FailingDelays = DescriptionReader::Ranges(faults, "prbsFailingDelays");

    // The panel as the user leaves it: a change (or its state at plug-in) overrides.
    const json& panel = Member(entry, "frontPanel");
    // The panel is applied when its entry changes, not at each load. Overrides that a register
    // write has cleared therefore stay cleared when the same panel entry is loaded again.
    if (pluggedIn || panel != m_FrontPanel)
    {
        m_FrontPanel = panel;
        const json& path = Member(panel, "pathOverride");
        if (path.is_number_integer())
            m_PathOverride = path.get<int>() == 1 ? 1u : 0u;
        else
            m_PathOverride.reset();
        m_SourceOverride = Flag(panel, "controlSourceOverride");
    }
    UpdatePath(before);
}

void SimulatedSolidStateSwitchModule::SetConfiguration(ModuleConfiguration configuration)
{
    SimulatedModuleCpld::SetConfiguration(std::move(configuration));
    ReadEntry(false);
    WriteState();
}

void SimulatedSolidStateSwitchModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    // The panel overrides are kept through a power-down, but the path reads 0 until the next
    // UpdatePath applies them.
    m_Dac.Reset();
    m_Path = 0;
    m_LatchedCode = 0;
    m_PrbsErrorsSeen = false;
    WriteState();
}

void SimulatedSolidStateSwitchModule::SetStateDirectory(const std::string& root)
{
    SetStateFilePath(root.empty() ? "" : StatePath(root, Channel()));
    WriteState();
}

unsigned SimulatedSolidStateSwitchModule::EffectiveDelayCode() const
{
    const uint32_t reg = m_Registers[kControlRegister];
    // While the latch bit is set, the code in the register can change without effect on the delay.
    return (reg & kLatch) ? m_LatchedCode : (reg & kDelayCodeMask);
}

double SimulatedSolidStateSwitchModule::ThresholdVolts() const
{
    const double range = IsTerminated() ? kTerminatedRange : kUnterminatedRange;
    // Maps code 0 to -range and 4095 to +range. Unterminated, code 2048 gives about 0.0009 V;
    // terminated, the same code stands for twice the voltage.
    return -range + 2 * range * m_Dac.Code(0) / 4095.0;
}

unsigned SimulatedSolidStateSwitchModule::EffectiveMode() const
{
    // The panel's source override outranks whatever mode the register holds, including manual.
    return m_SourceOverride ? kModeLocal : (m_Registers[kSwitchRegister] & 7);
}

bool SimulatedSolidStateSwitchModule::InputLevel() const
{
    switch (EffectiveMode())
    {
    case kModeSequencer: return m_Inputs.sequencer;
    case kModeGlobal: return m_Inputs.global;
    // The comparison is strict: an input exactly at the threshold is low.
    case kModeLocal: return m_Inputs.localTriggerVolts > ThresholdVolts();
    default: return false;
    }
}

// Applies the rules by rank: path override, manual mode, hold, then the input. The argument is the
// input level before the change and matters in edge mode alone.
void SimulatedSolidStateSwitchModule::UpdatePath(bool before)
{
    if (m_PathOverride)
    {
        m_Path = *m_PathOverride;
        return;
    }
    const uint32_t reg = m_Registers[kSwitchRegister];
    const bool bit3 = (reg & kPathBit) != 0;
    const unsigned mode = EffectiveMode();
    if (mode == kModeManual)
    {
        m_Path = bit3 ? 1 : 0;
        return;
    }
    if (mode != kModeSequencer && mode != kModeLocal && mode != kModeGlobal)
        return; // the switch holds its path
    const bool level = InputLevel();
    if (m_SourceOverride)
        m_Path = level ? 1 : 0; // the panel makes the switch follow the trigger input
    else if ((reg & kEdgeBit) == 0)
        m_Path = (level != bit3) ? 1 : 0;
    else if (level && !before)
        m_Path ^= 1;
}

bool SimulatedSolidStateSwitchModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    // The old register value is needed further down to tell a bit that has just been set from one
    // that was set already. The mask keeps the index between 0 and 15.
    const uint32_t old = m_Registers[reg & 0xF];
    const unsigned oldMode = EffectiveMode();
    bool before = InputLevel();
    if (reg == kSwitchRegister && (data & kClearOverride))
    {
        // The write clears the panel's overrides; the bit is not kept.
        m_PathOverride.reset();
        m_SourceOverride = false;
        data &= ~kClearOverride;
    }
    if (!SimulatedModuleCpld::HandleCommand(reg, data, timing))
        return false;
    if (reg == kControlRegister)
    {
        // The latch captures the code from before this write. With 0x123 in the register, writing
        // 0x1456 sets the latch and the delay stays at 0x123; a later write of 0x456 releases it
        // and makes 0x456 effective.
        if ((data & kLatch) && !(old & kLatch))
            m_LatchedCode = old & kDelayCodeMask;
        // Starting a run forgets earlier errors; writing the register again with the run bit still
        // set keeps them.
        if ((data & kPrbsRun) && !(old & kPrbsRun))
            m_PrbsErrorsSeen = false;
    }
    if (reg == kDacRegister)
        m_Dac.Write((data >> 8) << 4);
    // A threshold or a termination may move the local input across; a new mode starts
    // from its input's level without an edge.
    if (EffectiveMode() != oldMode)
        before = InputLevel();
    // Comes after the register and DAC updates, since the threshold and the mode it evaluates
    // depend on them.
    UpdatePath(before);
    WriteState();
    return true;
}

bool SimulatedSolidStateSwitchModule::PrbsBits() const
{
    // Bits need the run bit in register 3 and the routing bit in register 4 together; the
    // backplane must also have the slot's link enabled and the source routed.
    if (m_PrbsNoBits || !(m_Registers[kControlRegister] & kPrbsRun) || !(m_Registers[kSwitchRegister] & kTestRouting))
        return false;
    return Backplane().IsSlotLinkEnabled(Slot()) && Backplane().RoutesFixedSource(2 * Slot());
}

bool SimulatedSolidStateSwitchModule::PrbsErrors() const
{
    if (!PrbsBits())
        return false;
    if (m_PrbsAlwaysErrors)
        return true;
    // One code is 1e-11, and the margin of half a code keeps rounding from excluding the ends of a
    // range. A range from 1e-9 to 2e-9 thus fails codes 100 to 200, but not 99 or 201.
    const double delay = EffectiveDelayCode() * 1e-11;
    for (const auto& range : m_FailingDelays)
        if (delay >= range.first - 5e-12 && delay <= range.second + 5e-12)
            return true;
    return false;
}

uint32_t SimulatedSolidStateSwitchModule::StatusFlags() const
{
    uint32_t flags = SimulatedModuleCpld::StatusFlags();
    if (PrbsBits())
        flags |= 1u << 19;
    // Remembered errors keep the bit set even when the present delay gives none.
    if (m_PrbsErrorsSeen || PrbsErrors())
        flags |= 1u << 20;
    if (m_PathOverride)
        flags |= 1u << 21;
    if (m_SourceOverride)
        flags |= 1u << 22;
    if (m_Path)
        flags |= 1u << 23;
    return flags;
}

std::string SimulatedSolidStateSwitchModule::StateText() const
{
    // The names follow the mode constants by index; the modes UpdatePath does not handle read
    // "hold" because the path stays put in them.
    static const char* const kModes[] = {"sequencer", "manual", "localTrigger", "hold", "globalTrigger",
                                         "hold",      "hold",   "hold"};
    std::ostringstream text;
    // "inverted" shows the raw bit 3, which in manual mode is the selected path, and "delayCode"
    // shows the latched code while the latch is set.
    text << "path " << m_Path << "\n"
         << "controlMode " << kModes[ControlMode()] << "\n"
         << "inverted " << ((m_Registers[kSwitchRegister] & kPathBit) ? 1 : 0) << "\n"
         << "edge " << ((m_Registers[kSwitchRegister] & kEdgeBit) ? 1 : 0) << "\n"
         << "delayCode " << EffectiveDelayCode() << "\n"
         << "dacCodes " << m_Dac.Code(0) << " " << m_Dac.Code(1) << " " << m_Dac.Code(2) << " " << m_Dac.Code(3)
         << "\n"
         << "terminated " << (IsTerminated() ? 1 : 0) << "\n"
         << "pathOverride " << (m_PathOverride ? std::to_string(*m_PathOverride) : std::string("none")) << "\n"
         << "controlSourceOverride " << (m_SourceOverride ? 1 : 0) << "\n";
    return text.str();
}

} // namespace VeltraneSimulation
