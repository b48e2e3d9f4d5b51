/*
 * Turns generator settings into CPLD register writes and backplane transceiver calls. The power,
 * control, swing and error counter registers are kept as shadows: a method changes its own bits in
 * the shadow and writes the whole word, so settings sharing a register survive each other. Relays,
 * level updates and DC-DAC loads additionally need a strobe after their data is written. Reset
 * clears the shadows, initializes the board and derives from its versions the features that the
 * delay, LED, swing and error counter methods depend on.
 */
#include "generator/GeneratorModuleHw.h"

#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "common/Timeout.h"
#include "platform/WaitClock.h"

#include <chrono>
#include <cmath>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InternalCodeException;
using VeltraneInstrument::InvalidOperationException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

// CPLD registers.
constexpr unsigned kPowerRegister = 2;
constexpr unsigned kControlRegister = 3;
// Two levels share a register, so the two outputs with four levels each occupy registers 4 to 7.
constexpr unsigned kFirstSwingRegister = 4; // 4 + 2 x output + (level >> 1)
constexpr unsigned kStrobeRegister = 8;
constexpr unsigned kDcDacRegister = 10;
constexpr unsigned kErrorCounterRegister = 11;
// Control register bits.
constexpr unsigned kDelayCodeShift = 2;
constexpr unsigned kDelayLoadBit = 12;
constexpr unsigned kAuxBitsShift = 13;
constexpr unsigned kDacClockBit = 19;
constexpr unsigned kDelayCodeHighShift = 21;
// The 12-bit delay code is split: its low ten bits sit in bits 2..11 and its top two in bits
// 21..22. The load, auxiliary, LED and DAC clock bits lie between them, so both masks are needed
// to replace a code.
constexpr uint32_t kDelayCodeMask = 0x3FFu << kDelayCodeShift;
constexpr uint32_t kDelayCodeHighMask = 0x3u << kDelayCodeHighShift;
constexpr uint32_t kLedMask = 0x3u << 17;
constexpr uint32_t kExtendedLedMask = 0xFu << 23;
// Strobe bits of register 8.
constexpr unsigned kLevelUpdateStrobe = 0;
constexpr unsigned kRelayStrobe = 2;
constexpr unsigned kDcDacLoadStrobe = 4;
// Status bits.
constexpr unsigned kOutputGoodBit = 16;
constexpr unsigned kTripBit = 18;
// Output good, trip and level pending are pairs of neighbouring bits, read as base + output. The
// two error counter flags that follow are single bits for whichever channel is selected.
constexpr unsigned kLevelUpdatePendingBit = 23;
constexpr unsigned kBitsReceivedBit = 25;
constexpr unsigned kErrorsSeenBit = 26;

// DC-DAC words: the command in bits 20..23.
constexpr uint32_t kDcDacWrite = 0x800000;
constexpr uint32_t kDcDacWriteAndUpdate = 0xB00000;
constexpr uint32_t kDcDacInitWord = 0xC07FF0;
constexpr uint32_t kLevelUpdateTimeoutMs = 3000;

struct PowerRail
{
    const char* name;
    uint32_t enableBit;
    int goodBit; // -1: no good flag
};

// PowerUp switches the rails on in this order. The flags and messages in DebugPowerUp use the same
// index, so a change of order must be made there too. The enable bit is not the index: the first
// entry uses bit 3.
constexpr PowerRail kPowerRails[] = {
    {"+3.3V buck converter", 3, 20}, {"+5V buck converter", 4, 21}, {"-5V LDO", 5, 22},
    {"positive variable LDO", 1, -1}, {"negative variable LDO", 2, -1},
};

// A DAC fraction as a 12-bit code: rounded half away from zero, limited to 0..4095;
// outside -1e-6..1.000001 (not-a-number included) refused with the message.
uint32_t DacCode(double fraction, const char* message)
{
    // Written as a negated range test because comparisons with not-a-number are false, which makes
    // it land in the refusal.
    if (!(fraction >= -1e-6 && fraction <= 1.000001))
        throw ArgumentOutOfRangeException(message);
    // 0.5 gives 2047.5 and rounds to 2048; a fraction of -1e-6 gives about -0.004 and becomes 0.
    const long code = std::lround(fraction * 4095);
    return static_cast<uint32_t>(code < 0 ? 0 : code > 4095 ? 4095 : code);
}

void Pause(unsigned milliseconds)
{
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(milliseconds));
}

} // namespace

// The two calibration data objects are created once here and ReadCalData fills them in place, so a
// pointer obtained from GetOutputCalData still refers to the same object after another read.
GeneratorModuleHw::GeneratorModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                     std::shared_ptr<IClockSource> clockHw,
                                     std::shared_ptr<TransceiverController> transceivers,
                                     std::shared_ptr<RetriggerDelay> relayRetriggerDelay)
    : ModuleCpld(spiChannel, slotIndex, std::move(fpga)), m_Transceivers(std::move(transceivers)),
      m_ClockHw(std::move(clockHw)),
      m_OutputCalData {std::make_shared<GeneratorOutputCalData>(), std::make_shared<GeneratorOutputCalData>()},
      m_RelayRetriggerDelay(std::move(relayRetriggerDelay))
{
}

const std::vector<ModuleProbingData>& GeneratorModuleHw::GetSupportedHardware()
{
    static const std::vector<ModuleProbingData> list {
        {52120, 1, 2}, {52120, 1, 256}, {52120, 256, 256}, {52121, 257, 1}, {52121, 257, 11}, {52121, 257, 256}};
    return list;
}

void GeneratorModuleHw::CheckOutput(unsigned output)
{
    if (output > 1)
        throw ArgumentOutOfRangeException("Invalid generator output index");
}

bool GeneratorModuleHw::StatusBit(unsigned bit)
{
    return (ReadStatus() >> bit) & 1;
}

// Changes the shadow only. The caller has to follow with WriteControlRegister, which lets several
// bits go out in one write.
void GeneratorModuleHw::SetControlBit(unsigned bit, bool on)
{
    if (on)
        m_ControlShadow |= 1u << bit;
    else
        m_ControlShadow &= ~(1u << bit);
}

void GeneratorModuleHw::PowerStep(unsigned step)
{
    const PowerRail& rail = kPowerRails[step];
    PowerOnRail(
        rail.name,
        [this, &rail] {
            // Added to the shadow, so the rails already on stay on. Rails are therefore switched
            // on one after the other and not by a single combined write.
            m_PowerShadow |= 1u << rail.enableBit;
            // The second function given to PowerOnRail is the test for good power; a rail without
            // a flag counts as good at once.
            WritePowerRegister();
        },
        [this, &rail] { return rail.goodBit < 0 || StatusBit(static_cast<unsigned>(rail.goodBit)); });
}

void GeneratorModuleHw::PowerUp()
{
    for (unsigned step = 0; step < 5; ++step)
        PowerStep(step);
}

void GeneratorModuleHw::ReadCalData(uint32_t& address)
{
    for (unsigned output : {0u, 1u})
        ReadCalBlob(address, *m_OutputCalData[output], "generator channel " + std::to_string(output), output != 0);
}

void GeneratorModuleHw::AfterPowerUp()
{
    const unsigned slot = static_cast<unsigned>(GetSlotIndex());
    // Each step is finished for both links before the next one starts, and the one link reset
    // comes last, when both are enabled, set to tap 0 and synchronous.
    for (unsigned link : {0u, 1u})
        m_Transceivers->EnableLink(slot, link);
    for (unsigned link : {0u, 1u})
        m_Transceivers->SetLinkMode(slot, link, 0);
    for (unsigned link : {0u, 1u})
        m_Transceivers->SetLinkSynchronous(slot, link);
    m_Transceivers->ResetLinks();
}

void GeneratorModuleHw::Reset()
{
    // Cleared before Initialize, so that register writes made during it do not bring back bits
    // from before the reset.
    m_PowerShadow = m_ControlShadow = m_ErrorCounterShadow = 0;
    m_SwingShadows.fill(0);
    m_OutputEnabled.fill(false);
    m_DacClockOn.fill(false);
    Initialize();
    const VeltraneInstrument::HardwareVersionType hardware = GetHardwareVersion();
    const VeltraneInstrument::HardwareVersionType v11(1, 1);
    // Only hardware 0.1 takes complemented swing codes.
    m_InvertedSwing = hardware == VeltraneInstrument::HardwareVersionType(0, 1);
    // Either condition is enough: older hardware with configware 0.2 has the error counter, but
    // keeps the short delay range and the simple LEDs.
    m_HasErrorCounter = GetConfigwareVersion() >= VeltraneInstrument::ConfigwareVersionType(0, 2) || hardware >= v11;
    m_ExtendedDelay = hardware >= v11;
    m_ExtendedLeds = hardware >= v11;
    m_MaxDelay = m_ExtendedDelay ? 3.072e-8 : 1.024e-8;
    InitDcDacs();
}

void GeneratorModuleHw::PreReset()
{
    // Only outputs that are on are switched, which spares the others the relay wait and a needless
    // strobe.
    for (unsigned output : {0u, 1u})
        if (m_OutputEnabled[output])
            DisableOutput(output);
}

void GeneratorModuleHw::SwitchRelay(unsigned output, bool on)
{
    CheckOutput(output);
    // The wait comes before the control bit is changed, so that relay operations keep their
    // spacing.
    m_RelayRetriggerDelay->Wait();
    SetControlBit(output, on);
    WriteControlRegister();
    // The strobe must follow the control write, since it makes the relay take over the state just
    // written. Outputs 0 and 1 use strobe bits 2 and 3.
    WriteStrobe(kRelayStrobe + output);
    m_OutputEnabled[output] = on;
}

void GeneratorModuleHw::EnableOutput(unsigned output)
{
    SwitchRelay(output, true);
}

void GeneratorModuleHw::DisableOutput(unsigned output)
{
    SwitchRelay(output, false);
}

bool GeneratorModuleHw::IsOutputEnabled(unsigned output) const
{
    CheckOutput(output);
    return m_OutputEnabled[output];
}

void GeneratorModuleHw::ReadOutputStatus(unsigned output, bool& good, bool& trip)
{
    CheckOutput(output);
    // Both flags come from a single status read and so describe the same moment.
    const uint32_t status = ReadStatus();
    good = (status >> (kOutputGoodBit + output)) & 1;
    trip = (status >> (kTripBit + output)) & 1;
}

void GeneratorModuleHw::SetDacClock(unsigned output, bool on)
{
    CheckOutput(output);
    SetControlBit(kDacClockBit + output, on);
    WriteControlRegister();
    m_DacClockOn[output] = on;
}

bool GeneratorModuleHw::IsDacClockEnabled(unsigned output) const
{
    CheckOutput(output);
    return m_DacClockOn[output];
}

void GeneratorModuleHw::SetOutputAuxBits(unsigned output, bool a, bool b)
{
    CheckOutput(output);
    // Output 0 uses control bits 13 and 14, output 1 bits 15 and 16. Both bits are set in the
    // shadow first, so they change in one write.
    SetControlBit(kAuxBitsShift + 2 * output, a);
    SetControlBit(kAuxBitsShift + 2 * output + 1, b);
    WriteControlRegister();
}

void GeneratorModuleHw::SetSwingLevel(unsigned output, unsigned level, double fraction)
{
    CheckOutput(output);
    if (level > 3)
        throw ArgumentOutOfRangeException("Invalid generator output RF-DAC level index");
    // The range is that of the fraction asked for; complemented codes round 1 - fraction.
    const char* const refusal = "Generator swing levels out of range";
    DacCode(fraction, refusal);
    // On inverted hardware a fraction of 0.25 becomes 0.75 x 4095, rounded to 3071, instead of
    // 1024.
    const uint32_t code = DacCode(m_InvertedSwing ? 1 - fraction : fraction, refusal);
    // Output 1, level 3 gives r = 1 + 2 = 3, which is register 7, and shift 14, so the code starts
    // at bit 14. The neighbouring level in the low 14 bits is kept.
    const unsigned r = (level >> 1) + 2 * output;
    const unsigned shift = 14 * (level & 1);
    m_SwingShadows[r] = (m_SwingShadows[r] & ~(0x3FFFu << shift)) | (code << shift);
    WriteRegister(kFirstSwingRegister + r, m_SwingShadows[r]);
}

void GeneratorModuleHw::SetDcDacLevel(unsigned channel, bool update, double fraction)
{
    if (channel > 15)
        throw InternalCodeException("Invalid generator DC-DAC channel index");
    const uint32_t code = DacCode(fraction, "Generator levels are out of range");
    // Channel 13 at 0.5 without update gives (5 << 16) | (2048 << 4) | 0x800000 = 0x858000, sent
    // to chip 13 >> 3 = 1.
    const uint32_t word = ((channel & 7) << 16) | (code << 4) | (update ? kDcDacWriteAndUpdate : kDcDacWrite);
    WriteDcDacWord(channel >> 3, word);
}

void GeneratorModuleHw::WriteDcDacWord(unsigned chip, uint32_t word)
{
    if (chip > 1)
        throw InternalCodeException("Invalid generator DC-DAC chip index");
    // The chip number occupies the low bits of the register word, below the shifted DAC word.
    WriteRegister(kDcDacRegister, (word << 4) | chip);
    CheckReady();
}

void GeneratorModuleHw::SetOutputLevels(unsigned output, double offset, double fixed, double trimA, double trimB)
{
    CheckOutput(output);
    // Eight channels per output also means one chip per output: output 0 uses chip 0, output 1
    // chip 1.
    const unsigned base = 8 * output;
    SetDcDacLevel(base + 0, false, offset);
    SetDcDacLevel(base + 1, false, fixed);
    SetDcDacLevel(base + 2, false, trimA);
    SetDcDacLevel(base + 3, false, trimB);
    // The four values are written without update and loaded by this one strobe, so the output does
    // not step through mixtures of old and new levels.
    StrobeDcDacLoad();
}

void GeneratorModuleHw::SetTripLevels(unsigned output, double lower, double upper)
{
    CheckOutput(output);
    const unsigned base = 8 * output;
    // The lower limit belongs to channel 5 and the upper to channel 4, against the order of the
    // parameters.
    SetDcDacLevel(base + 5, false, lower);
    SetDcDacLevel(base + 4, false, upper);
    StrobeDcDacLoad();
}

void GeneratorModuleHw::StrobeDcDacLoad()
{
    WriteStrobe(kDcDacLoadStrobe);
}

void GeneratorModuleHw::InitDcDacs()
{
    WriteDcDacWord(0, kDcDacInitWord);
    WriteDcDacWord(1, kDcDacInitWord);
}

void GeneratorModuleHw::WaitReadyForLevelUpdate(unsigned output)
{
    CheckOutput(output);
    VeltraneInstrument::Timeout timeout(kLevelUpdateTimeoutMs);
    // Polls the status without a pause. The flag stays set when the module's clock is missing,
    // hence the timeout and its message.
    while (StatusBit(kLevelUpdatePendingBit + output))
        timeout.ThrowIfExpired("Generator does not get ready to update levels, please check clock");
}

void GeneratorModuleHw::StrobeLevelUpdate(unsigned output)
{
    CheckOutput(output);
    WriteStrobe(kLevelUpdateStrobe + output);
}

bool GeneratorModuleHw::IsLevelUpdatePending(unsigned output)
{
    CheckOutput(output);
    return StatusBit(kLevelUpdatePendingBit + output);
}

void GeneratorModuleHw::CheckDelayLine(double seconds) const
{
    // The tolerance of 5 ps at either end is half a delay step and absorbs rounding in computed
    // delays. Not-a-number fails the test and is refused.
    if (!(seconds >= -5e-12 && seconds <= m_MaxDelay + 5e-12))
        throw ArgumentOutOfRangeException("Invalid generator module delay line value");
}

void GeneratorModuleHw::SetDelayLine(double seconds)
{
    CheckDelayLine(seconds);
    long n = std::lround(seconds / 1e-11);
    const long limit = m_ExtendedDelay ? 3069 : 1023;
    // The clamp is needed for legal values too: the full 10.24 ns gives 1024 steps and is set as
    // 1023, and 30.72 ns gives 3072 and is set as 3069.
    n = n < 0 ? 0 : n > limit ? limit : n;
    const uint32_t code = static_cast<uint32_t>(n);
    // With extended delay, 15 ns is code 1500: 476 in the low field and 1 in the high field.
    // Without it the code never exceeds 1023, so the high field stays 0.
    m_ControlShadow = (m_ControlShadow & ~(kDelayCodeMask | kDelayCodeHighMask)) |
                      ((code & 0x3FF) << kDelayCodeShift) | ((code >> 10) << kDelayCodeHighShift);
    WriteControlRegister();
}

void GeneratorModuleHw::SetDelayLineLoad(bool on)
{
    SetControlBit(kDelayLoadBit, on);
    WriteControlRegister();
}

void GeneratorModuleHw::ApplyDelayLine(double seconds)
{
    // The code is written first and given 1 ms to settle. Load then goes low for 1 ms to let it
    // through and high again to hold it. Load stays high in the shadow, so later control writes do
    // not open the delay line.
    SetDelayLine(seconds);
    Pause(1);
    SetDelayLineLoad(false);
    Pause(1);
    SetDelayLineLoad(true);
}

void GeneratorModuleHw::SetTransmitterTap(int tap)
{
    // A negative tap cannot name a tap; the transceiver refuses it like one above 7.
    const unsigned value = tap < 0 ? 8u : static_cast<unsigned>(tap);
    const unsigned slot = static_cast<unsigned>(GetSlotIndex());
    m_Transceivers->SetLinkMode(slot, 0, value);
    m_Transceivers->SetLinkMode(slot, 1, value);
}

void GeneratorModuleHw::RequireErrorCounter() const
{
    if (!m_HasErrorCounter)
        throw InvalidOperationException("This generator module does not support an PRBS error counter");
}

void GeneratorModuleHw::SelectErrorCounterMode(unsigned mode)
{
    RequireErrorCounter();
    // The mode goes into bits 1..2 and the run bit 0 is kept. Only the low two bits of the mode
    // count: 2 gives 0x4, and 4 would wrap to mode 0.
    m_ErrorCounterShadow = (m_ErrorCounterShadow & ~0x6u) | ((mode & 3) << 1);
    WriteErrorCounterRegister();
}

void GeneratorModuleHw::SetErrorCounterRun(bool on)
{
    RequireErrorCounter();
    m_ErrorCounterShadow = on ? (m_ErrorCounterShadow | 1u) : (m_ErrorCounterShadow & ~1u);
    WriteErrorCounterRegister();
}

void GeneratorModuleHw::ReadErrorCounter(bool& anyBits, bool& anyErrors)
{
    RequireErrorCounter();
    const uint32_t status = ReadStatus();
    anyBits = (status >> kBitsReceivedBit) & 1;
    anyErrors = (status >> kErrorsSeenBit) & 1;
}

void GeneratorModuleHw::SetLedMode(int mode)
{
    // Bits 23..26 with extended LEDs, by mode; bits 17/18 without (modes 0 and 5 only).
    static constexpr uint32_t kExtendedPatterns[] = {0x0, 0x4, 0xC, 0x6, 0xE, 0x1};
    // A mode outside 0..5 is an invalid argument, while modes 1 to 4 on hardware without extended
    // LEDs are an unsupported operation. Both are refused before the shadow changes.
    if (mode < 0 || mode > 5)
        throw ArgumentOutOfRangeException("Invalid generator LED mode");
    if (m_ExtendedLeds)
    {
        // The table lists bits 23, 24, 25, 26 from left to right.
        const uint32_t pattern = kExtendedPatterns[mode];
        uint32_t bits = 0;
        for (unsigned i = 0; i < 4; ++i)
            if (pattern & (1u << i))
                bits |= 1u << (23 + i);
        m_ControlShadow = (m_ControlShadow & ~kExtendedLedMask) | bits;
    }
    else
    {
        if (mode != 0 && mode != 5)
            throw InvalidOperationException("The requested generator LED mode is not supported by this hardware");
        m_ControlShadow = (m_ControlShadow & ~kLedMask) | (mode == 5 ? kLedMask : 0u);
    }
    WriteControlRegister();
}

const std::shared_ptr<GeneratorOutputCalData>& GeneratorModuleHw::GetOutputCalData(unsigned output) const
{
    CheckOutput(output);
    return m_OutputCalData[output];
}

void GeneratorModuleHw::DebugPowerUp(bool plus3V3, bool plus5V, bool minus5V, bool positiveLdo, bool negativeLdo,
                                     bool transmitters, bool dacClock0, bool dacClock1)
{
    Logger::Debug("Generator module HW Debug initiated...");
    Logger::Debug("Strobing CPLD reset");
    // Sets bit 0 and clears every rail enable in the same write. After the pulse the module starts
    // with all rails off, and only those asked for are switched on.
    m_PowerShadow = 1;
    WritePowerRegister();
    m_PowerShadow &= ~1u;
    WritePowerRegister();
    const bool rails[] = {plus3V3, plus5V, minus5V, positiveLdo, negativeLdo};
    static const char* const kMessages[] = {"Turning on +3.3V buck converter (for clock and DACs)",
                                            "Turning on +5V buck converter (for DC/diff amps and comparators)",
                                            "Turning on -5V LDO (for amplifiers and comparators)",
                                            "Turning on positive variable LDOs (for output amps)",
                                            "Turning on negative variable LDOs (for output amps)"};
    for (unsigned step = 0; step < 5; ++step)
    {
        if (!rails[step])
            continue;
        Logger::Debug(kMessages[step]);
        PowerStep(step);
    }
    const unsigned slot = static_cast<unsigned>(GetSlotIndex());
    Logger::Debug(transmitters ? "Turning backplane transmitters on" : "Turning backplane transmitters off");
    for (unsigned link : {0u, 1u})
    {
        // The links follow the flag both ways, whereas a false DAC clock flag below leaves that
        // clock as it is.
        if (transmitters)
            m_Transceivers->EnableLink(slot, link);
        else
            m_Transceivers->DisableLink(slot, link);
    }
    if (dacClock0)
    {
        Logger::Debug("Enabling clock of 1st DAC");
        SetDacClock(0, true);
    }
    if (dacClock1)
    {
        Logger::Debug("Enabling clock of 2nd DAC");
        SetDacClock(1, true);
    }
}

void GeneratorModuleHw::WritePowerRegister()
{
    WriteRegister(kPowerRegister, m_PowerShadow);
}

void GeneratorModuleHw::WriteControlRegister()
{
    WriteRegister(kControlRegister, m_ControlShadow);
}

void GeneratorModuleHw::WriteErrorCounterRegister()
{
    WriteRegister(kErrorCounterRegister, m_ErrorCounterShadow);
}

void GeneratorModuleHw::WriteStrobe(unsigned bit)
{
    // Strobes have no shadow: the word holds just the one bit, so no earlier strobe is repeated.
    WriteRegister(kStrobeRegister, 1u << bit);
}

} // namespace VeltraneKsm7100
