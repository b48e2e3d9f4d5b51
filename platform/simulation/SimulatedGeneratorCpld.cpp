/*
 * Models a generator module by turning register writes into DAC codes, swing levels, relay
 * positions and a delay, and by deriving output voltages and status flags from them. Most settings
 * pass through two stages: a write fills a staging value, and a strobe makes it active.
 * HandleCommand dispatches the writes and rewrites the state file after those it handles itself.
 * Reading the status also advances the model, since StatusFlags lets the PRBS checker take one
 * look at the backplane data, and AfterAnswer counts down the level-update handshake.
 */
#include "simulation/SimulatedGeneratorCpld.h"

#include "simulation/DescriptionReader.h"
#include "simulation/SimulatedFpgaWords.h"
#include "simulation/SimulatedRelaySwitchLog.h"

#include <bitset>
#include <cmath>
#include <sstream>

namespace VeltraneSimulation
{

namespace
{

using nlohmann::json;

constexpr unsigned kControl = 3;
constexpr unsigned kErrorCounter = 11;
constexpr uint32_t kDelayLoad = 1u << 12;
constexpr uint32_t kDcDacInitWord = 0xC07FF0;
constexpr uint32_t kMidScale = 0x7FF;
// Power bits the output amplifiers need: both variable LDOs, +5V and -5V.
constexpr uint32_t kOutputRails = 0x2 | 0x4 | 0x10 | 0x20;
// The FPGA's NRZ line mode.
constexpr uint32_t kNrzLineMode = 1;
constexpr uint16_t kExtendedDelayHardware = 0x0101; // 1.1
constexpr uint16_t kInvertedSwingHardware = 0x0001;  // 0.1
// The open-circuit swing of the whole RF-DAC range (amplitude = 25 % a volt).
constexpr double kFullSwingVolts = 4.0;
constexpr std::size_t kKeptCommands = 4096;

using DescriptionReader::Element;
using DescriptionReader::Flag;
using DescriptionReader::IsTrue;
using DescriptionReader::Member;
using DescriptionReader::Number;

// Turns a 12-bit code into percent of full scale. Mid-scale 0x7FF is 2047, or 49.99 %, so it
// stands for almost but not exactly 0 V in the formulas that subtract 50.
double Percent(uint32_t code)
{
    return code / 4095.0 * 100.0;
}

} // namespace

// The settings are read from the base class's m_Configuration, which is set up before m_Settings;
// the parameter itself has been moved from by then.
SimulatedGeneratorCpld::SimulatedGeneratorCpld(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                               unsigned channel)
    : SimulatedModuleCpld(std::move(configuration), backplane, channel), m_Settings(ReadSettings(m_Configuration))
{
}

// Starts from default Settings each time, so a fault or value that a new entry leaves out returns
// to its default instead of lingering.
SimulatedGeneratorCpld::Settings SimulatedGeneratorCpld::ReadSettings(const ModuleConfiguration& configuration)
{
    const json& entry = configuration.source;
    const json& faults = Member(entry, "faults");
    const json& prbs = Member(entry, "prbs");
    Settings settings;
    settings.skewPs = Number(prbs, "skewPs", settings.skewPs);
    settings.badWindow = Number(prbs, "badWindow", settings.badWindow);
    for (unsigned output : {0u, 1u})
    {
        settings.levelUpdateStuck[output] = IsTrue(Element(Member(faults, "levelUpdateStuck"), output));
        settings.outputNotGood[output] = IsTrue(Element(Member(faults, "outputNotGood"), output));
        // A null or missing item leaves the optional empty, and the output follows its DAC.
        const json& forced = Element(Member(faults, "outputForcedVolts"), output);
        if (forced.is_number())
            settings.forcedVolts[output] = forced.get<double>();
    }
    settings.prbsNoBits = Flag(faults, "prbsNoBits");
    settings.prbsAlwaysErrors = Flag(faults, "prbsAlwaysErrors");
    settings.failingDelays = DescriptionReader::Ranges(faults, "prbsFailingDelays");
    return settings;
}

void SimulatedGeneratorCpld::SetConfiguration(ModuleConfiguration configuration)
{
    // The base class goes first because the settings are read from the configuration it holds. DAC
    // codes, swing and relays are not reset here, but the state file is rewritten because the
    // faults change the good and trip values in it.
    SimulatedModuleCpld::SetConfiguration(std::move(configuration));
    m_Settings = ReadSettings(m_Configuration);
    WriteState();
}

void SimulatedGeneratorCpld::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    ClearState();
}

// Puts DACs, swing, relays, handshakes, delay and checker flags back to zero. Registers and the
// command log are left alone, so a caller that wants the registers cleared does that itself,
// before this call writes the state file.
void SimulatedGeneratorCpld::ClearState()
{
    m_DacInput.fill(0);
    m_DacOutput.fill(0);
    m_DacLoadPending.fill(false);
    m_Swing = {};
    m_Relay.fill(false);
    for (BusyPeriod& period : m_LevelUpdate)
        period.Clear();
    m_LevelUpdateRaised.fill(false);
    m_EffectiveDelayCode = 0;
    m_PrbsBits = m_PrbsErrors = false;
    WriteState();
}

bool SimulatedGeneratorCpld::IsDacClockOn(unsigned output) const
{
    return (Register(kControl) >> (19 + output)) & 1;
}

void SimulatedGeneratorCpld::AfterAnswer(const TimingConfiguration& /*timing*/)
{
    // The handshake only ends while the DACs' data path is clocked.
    if (Backplane().ModuleClock() <= 0)
        return;
    // Poll is called only for a raised flag, once an answer. With no module clock the function has
    // already returned, so a handshake begun then stays pending until the clock is back.
    for (unsigned output : {0u, 1u})
        if (m_LevelUpdateRaised[output] && !m_LevelUpdate[output].Poll())
            m_LevelUpdateRaised[output] = false;
}

// Returns false for an access the module refuses. Registers not listed here go to the generic
// CPLD, and that path returns without rewriting the state file.
bool SimulatedGeneratorCpld::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    // Dropping the older half at once keeps the costly shift of the vector rare: at 4096 entries
    // the oldest 2048 go.
    if (m_Commands.size() >= kKeptCommands)
        m_Commands.erase(m_Commands.begin(), m_Commands.begin() + kKeptCommands / 2);
    // The command is logged before it is decoded, so a refused one appears in the list too.
    m_Commands.emplace_back(reg, data);
    bool known = true;
    switch (reg)
    {
    case 2:
        if (data & 1)
        {
            // The order matters: the registers are wiped first and the power word is stored
            // afterwards, so rails set in the same write survive the reset. Writing 0x37 resets
            // the module and leaves all four output rails (0x36) on.
            m_Registers.fill(0);
            ClearState();
        }
        m_Registers[2] = data;
        break;
    case kControl: HandleControl(data); break;
    case 4:
    case 5:
    case 6:
    case 7: m_Registers[reg] = data; break;
    case 8: known = HandleStrobe(data, timing); break;
    case 10:
        known = HandleDacWord(data);
        // Only an accepted word makes the module busy.
        if (known)
            StartCommandBusy(timing);
        break;
    case kErrorCounter:
        // Only the change of bit 0 from 0 to 1 clears the flags. Going from 1 to 5 switches the
        // checker to output 1 and keeps what was seen on output 0.
        if ((data & 1) && !(m_Registers[kErrorCounter] & 1))
            m_PrbsBits = m_PrbsErrors = false;
        m_Registers[kErrorCounter] = data;
        break;
    default: return SimulatedModuleCpld::HandleCommand(reg, data, timing);
    }
    WriteState();
    return known;
}

// The word is stored even while the delay line holds, because the relay strobes and the DAC clock
// bits are read from it later.
void SimulatedGeneratorCpld::HandleControl(uint32_t data)
{
    m_Registers[kControl] = data;
    if (data & kDelayLoad)
        return; // the latch holds
    uint32_t code = (data >> 2) & 0x3FF;
    // Earlier hardware ignores the two upper bits and stops at code 1023. From 1.1 on, a low part
    // of 1 with bit 21 set gives 1025, which CheckPrbs counts as 10.25 ns.
    if (m_Configuration.hardwareId >= kExtendedDelayHardware)
        code |= ((data >> 21) & 0x3) << 10;
    m_EffectiveDelayCode = code;
}

bool SimulatedGeneratorCpld::HandleStrobe(uint32_t data, const TimingConfiguration& timing)
{
    // Exactly one of bits 0 to 4 may be set: 0, 3 and 0x20 are all refused, and nothing changes.
    if (std::bitset<32>(data).count() != 1 || data > 0x10)
        return false;
    m_Registers[8] = data;
    for (unsigned output : {0u, 1u})
    {
        if (data == (1u << output))
        {
            for (unsigned level = 0; level < 4; ++level)
            {
                // Each staging register holds two levels 14 bits apart, of which the low 12 bits
                // are used. Level 3 of output 1 comes from register 7, bits 14 to 25.
                const uint32_t staging = m_Registers[4 + 2 * output + (level >> 1)];
                m_Swing[output][level] = (staging >> (14 * (level & 1))) & 0xFFF;
            }
            m_LevelUpdate[output].Start(timing.levelUpdate, timing.timeBased);
            m_LevelUpdateRaised[output] = true;
        }
        if (data == (1u << (2 + output)))
        {
            const bool closed = (m_Registers[kControl] >> output) & 1;
            // A strobe that finds the relay already in the wanted position is not logged, so the
            // log counts real movements.
            if (closed != m_Relay[output])
            {
                m_Relay[output] = closed;
                SimulatedRelaySwitchLog::Instrument().Record(Channel(), output, closed ? 1 : 0);
            }
        }
    }
    if (data == 0x10)
    {
        for (unsigned channel = 0; channel < 16; ++channel)
        {
            // Channels without a pending write keep their output, so one strobe moves just the
            // channels staged since their last load.
            if (m_DacLoadPending[channel])
                m_DacOutput[channel] = m_DacInput[channel];
            m_DacLoadPending[channel] = false;
        }
    }
    return true;
}

// Chip 0 serves channels 0 to 7 and chip 1 channels 8 to 15. The word 0x83ABC0 sent to chip 1 is
// command 8 for channel 11 with code 0xABC. Commands other than the two below are refused.
bool SimulatedGeneratorCpld::HandleDacWord(uint32_t data)
{
    const unsigned chip = data & 1;
    const uint32_t word = (data >> 4) & 0xFFFFFF;
    // This has to be tested before the word is split, as its top digit 0xC would otherwise be
    // refused as an unknown command.
    if (word == kDcDacInitWord)
    {
        // Taken here as "all channels to mid-scale, input and output".
        for (unsigned channel = 8 * chip; channel < 8 * chip + 8; ++channel)
        {
            m_DacInput[channel] = m_DacOutput[channel] = kMidScale;
            m_DacLoadPending[channel] = false;
        }
        return true;
    }
    const uint32_t command = word >> 20;
    const unsigned channel = 8 * chip + ((word >> 16) & 7);
    const uint32_t code = (word >> 4) & 0xFFF;
    if (command == 0x8)
    {
        m_DacInput[channel] = code;
        m_DacLoadPending[channel] = true;
        return true;
    }
    if (command == 0xB)
    {
        m_DacInput[channel] = m_DacOutput[channel] = code;
        m_DacLoadPending[channel] = false;
        return true;
    }
    return false;
}

// The first channel of the output's chip sets the DC level: code 0 gives about -5.88 V and 4095
// about +5.88 V. A forced value replaces it everywhere, including in the trip test and the output
// levels.
double SimulatedGeneratorCpld::OutputVolts(unsigned output) const
{
    if (m_Settings.forcedVolts.at(output))
        return *m_Settings.forcedVolts[output];
    return (Percent(m_DacOutput.at(8 * output)) - 50) / 8.5;
}

SignalLegs SimulatedGeneratorCpld::SourceLevels(unsigned output, bool bit) const
{
    return SymbolLevels(output, bit ? 1 : 0);
}

// The swing code is centred on the DC level and mirrored on the N leg. With DC at 0 V, code 4095
// gives P = +2 V and N = -2 V, and code 0 the reverse. All four output rails must be on; a missing
// one gives 0 V just as an open relay does.
SignalLegs SimulatedGeneratorCpld::SymbolLevels(unsigned output, unsigned level) const
{
    if (!m_Relay.at(output) || (Register(2) & kOutputRails) != kOutputRails)
        return {};
    // Hardware 0.1 drives the RF-DAC complemented (its driver writes the codes so).
    double fraction = m_Swing.at(output).at(level) / 4095.0;
    if (m_Configuration.hardwareId == kInvertedSwingHardware)
        fraction = 1 - fraction;
    const double dc = OutputVolts(output);
    const double swing = kFullSwingVolts * (fraction - 0.5);
    return {dc + swing, dc - swing};
}

// Channel 5 of the output's chip is the lower limit and channel 4 the upper one, on a wider scale
// than the output. With all codes at 0 the output stands at -5.88 V and both limits at -7.81 V, so
// without a forced value it reads as tripped after a reset until the limits are written.
bool SimulatedGeneratorCpld::IsTripped(unsigned output) const
{
    const double volts = OutputVolts(output);
    const double lower = (Percent(m_DacOutput.at(8 * output + 5)) - 50) / 6.4;
    const double upper = (Percent(m_DacOutput.at(8 * output + 4)) - 50) / 6.4;
    return volts < lower || volts > upper;
}

bool SimulatedGeneratorCpld::IsOutputGood(unsigned output) const
{
    return m_Relay.at(output) && (Register(2) & kOutputRails) == kOutputRails && !IsTripped(output) &&
           !m_Settings.outputNotGood[output];
}

bool SimulatedGeneratorCpld::IsLevelUpdatePending(unsigned output) const
{
    // The fault only overlays the flag, so the real handshake runs on underneath and shows again
    // once the fault is removed.
    return m_Settings.levelUpdateStuck[output] || m_LevelUpdateRaised[output];
}

// Sets flags but never clears them; that takes a rising edge on the error counter, a reset or a
// power-down. The flags are mutable because the look happens inside a const status read.
void SimulatedGeneratorCpld::CheckPrbs() const
{
    const uint32_t counter = Register(kErrorCounter);
    if (!(counter & 1))
        return;
    const unsigned output = (counter >> 2) & 1;
    const unsigned number = 2 * Slot() + output; // the FPGA's output and link number
    const bool linkEnabled = (Backplane().WrittenRegister(FpgaWords::kLinkEnables) >> (1 + number)) & 1;
    const double clock = Backplane().ModuleClock();
    // When no data arrives, neither flag is touched, so missing bits show up as "no bits received"
    // and not as errors.
    if (m_Settings.prbsNoBits || !Backplane().RoutesFixedSource(number) || !linkEnabled || clock <= 0)
        return;
    m_PrbsBits = true;
    const uint32_t lineMode = (Backplane().WrittenRegister(FpgaWords::kGeneratorModes) >> (2 * number)) & 3;
    // Seven links share a register, a nibble each: link 9 is in register 38, bits 8 to 11. Only
    // the lowest bit of the nibble counts here, as half a clock period.
    const uint32_t tapCode = Backplane().WrittenRegister(FpgaWords::kTransmitterTaps + number / 7) >> (4 * (number % 7));
    const double period = 1.0 / clock;
    const double delay = m_EffectiveDelayCode * 1e-11;
    // The sampling point within one clock period. With a 10 ns period, skew 1 ns, tap 0 and the
    // default window, the margin is 1 ns: delay code 300 lands at 4 ns and passes, code 850 lands
    // at 9.5 ns and gives errors.
    const double phase = std::fmod(delay + (tapCode & 1) * period / 2 + m_Settings.skewPs * 1e-12, period);
    const double margin = m_Settings.badWindow / 2 * period;
    bool failing = false;
    // These ranges are compared with the set delay alone, without tap or skew.
    for (const auto& [from, to] : m_Settings.failingDelays)
        failing = failing || (delay >= from && delay <= to);
    if (lineMode != kNrzLineMode || phase < margin || phase > period - margin || m_Settings.prbsAlwaysErrors ||
        failing)
        m_PrbsErrors = true;
}

uint32_t SimulatedGeneratorCpld::StatusFlags() const
{
    // The look comes first so that its result is already in the flags returned by this read.
    CheckPrbs();
    uint32_t flags = SimulatedModuleCpld::StatusFlags();
    for (unsigned output : {0u, 1u})
    {
        if (IsOutputGood(output))
            flags |= 1u << (16 + output);
        if (IsTripped(output))
            flags |= 1u << (18 + output);
        if (IsLevelUpdatePending(output))
            flags |= 1u << (23 + output);
    }
    if (m_PrbsBits)
        flags |= 1u << 25;
    if (m_PrbsErrors)
        flags |= 1u << 26;
    return flags;
}

std::string SimulatedGeneratorCpld::StatePath(const std::string& root, unsigned channel)
{
    return root + "/state/generator-slot" + std::to_string(channel) + ".txt";
}

void SimulatedGeneratorCpld::SetStateDirectory(const std::string& root)
{
    // The file is written at once, so it shows the present state without waiting for the next
    // command.
    SetStateFilePath(root.empty() ? "" : StatePath(root, Channel()));
    WriteState();
}

// Handshake and PRBS flags are not part of the text, which is why AfterAnswer and CheckPrbs can
// change them without rewriting the file. A value added here needs a WriteState wherever it
// changes.
std::string SimulatedGeneratorCpld::StateText() const
{
    std::ostringstream text;
    for (unsigned output : {0u, 1u})
    {
        text << "output" << output << " relay " << (m_Relay[output] ? "closed" : "open") << " dacClock "
             << (IsDacClockOn(output) ? "on" : "off") << " good " << IsOutputGood(output) << " trip "
             << IsTripped(output) << "\n";
        text << "output" << output << " dc";
        for (unsigned channel = 0; channel < 8; ++channel)
            text << ' ' << m_DacOutput[8 * output + channel];
        text << "\n";
        text << "output" << output << " swing";
        for (uint32_t code : m_Swing[output])
            text << ' ' << code;
        text << "\n";
    }
    text << "delay " << m_EffectiveDelayCode << "\n";
    return text.str();
}

} // namespace VeltraneSimulation
