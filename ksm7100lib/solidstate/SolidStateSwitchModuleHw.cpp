/*
 * Drives one solid-state switch module through its CPLD registers. Registers 2, 3 and 4 are
 * written whole from shadow members, so a setter changes its own bits in the shadow and sends the
 * complete word, leaving the neighbouring fields alone; status is read afresh for each query.
 * Reset clears the shadows, runs the base class's Initialize and then prepares the DAC. Trigger
 * thresholds pass through the calibration record to a DAC level and on as a word to register 6.
 */
#include "solidstate/SolidStateSwitchModuleHw.h"

#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/Logger.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr unsigned int kPowerRegister = 2;
constexpr unsigned int kControlRegister = 3;
constexpr unsigned int kSwitchRegister = 4;
constexpr unsigned int kDacRegister = 6;
constexpr uint32_t kDelayCodeMask = 0xFFF;
constexpr unsigned int kDelayUpdateBit = 12;
constexpr unsigned int kPrbsRunBit = 15;
constexpr unsigned int kUnterminatedBit = 16;
constexpr uint32_t kControlModeMask = 0x7;
constexpr unsigned int kPathBit = 3;
constexpr unsigned int kEdgeBit = 4;
// A ready mask, unlike the neighbouring bit constants, which are positions.
constexpr uint32_t kClearOverride = 1u << 15;
constexpr unsigned int kTestRoutingBit = 16;
constexpr unsigned int kModuleLedPosition = 13;
constexpr unsigned int kPrbsBitsBit = 19;
constexpr unsigned int kPrbsErrorsBit = 20;
constexpr unsigned int kPathOverriddenBit = 21;
constexpr unsigned int kSourceOverriddenBit = 22;
constexpr unsigned int kPathStatusBit = 23;
constexpr uint32_t kDacUpdate = 0x300000;
constexpr uint32_t kDacInitialise = 0x770000;
// Below the 4095 the mask would hold; at 10 ps a step it gives 30.71 ns.
constexpr int kLargestDelayCode = 3071;

// Register 4's mode bits per control mode.
constexpr uint32_t kControlModes[] = {0b000, 0b010, 0b100, 0b001};
// The LED field per LED mode.
constexpr uint32_t kLedFields[] = {0b00, 0b01, 0b11, 0b10};

void Pause()
{
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
}

} // namespace

SolidStateSwitchModuleHw::SolidStateSwitchModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                                   std::shared_ptr<TransceiverController> transceiverController)
    : ModuleCpld(spiChannel, slotIndex, std::move(fpga)), m_TransceiverController(std::move(transceiverController))
{
}

const std::vector<ModuleProbingData>& SolidStateSwitchModuleHw::GetSupportedHardware()
{
    static const std::vector<ModuleProbingData> list {{52420, 256, 13}, {52420, 256, 256}, {52420, 257, 256}};
    return list;
}

void SolidStateSwitchModuleHw::PowerUp()
{
    // Each rail is enabled through the shadow and has its own good bit in the status, so from a
    // cleared register the values build up as 0x2, 0x6, 0xE.
    const auto rail = [this](const char* name, unsigned int enableBit, unsigned int goodBit) {
        PowerOnRail(name, [this, enableBit] { SetBit(m_Register2, kPowerRegister, enableBit, true); },
                    [this, goodBit] { return StatusBit(goodBit); });
    };
    rail("+3.3V buck converter", 1, 16);
    rail("+5V buck converter", 2, 17);
    rail("-5V LDO", 3, 18);
}

void SolidStateSwitchModuleHw::ReadCalData(uint32_t& address)
{
    ReadCalBlob(address, m_TriggerCalData, "solid-state switch module trigger input");
}

void SolidStateSwitchModuleHw::AfterPowerUp()
{
    const auto slot = static_cast<unsigned int>(GetSlotIndex());
    m_TransceiverController->EnableLink(slot, 0);
    m_TransceiverController->DisableLink(slot, 1);
    m_TransceiverController->ResetLinks();
}

void SolidStateSwitchModuleHw::Reset()
{
    // Zeroed before Initialize: PowerUp adds one enable bit at a time, and a leftover shadow would
    // switch several rails on with the first write.
    m_Register2 = 0;
    m_Register3 = 0;
    m_Register4 = 0;
    Initialize();
    InitDac();
}

void SolidStateSwitchModuleHw::SetBit(uint32_t& shadow, unsigned int reg, unsigned int bit, bool on)
{
    shadow = on ? (shadow | (1u << bit)) : (shadow & ~(1u << bit));
    WriteRegister(reg, shadow);
}

void SolidStateSwitchModuleHw::SetControlMode(int mode)
{
    if (mode < 0 || mode > 3)
        throw ArgumentOutOfRangeException("unsupported switch control mode");
    // Mode 2 on a register of 0x18 gives 0x1C: path and edge bits stay, the low three bits become
    // 100.
    m_Register4 = (m_Register4 & ~kControlModeMask) | kControlModes[mode];
    WriteRegister(kSwitchRegister, m_Register4);
}

void SolidStateSwitchModuleHw::SetPathBit(bool on)
{
    SetBit(m_Register4, kSwitchRegister, kPathBit, on);
}

void SolidStateSwitchModuleHw::SetEdgeSensitive(bool on)
{
    SetBit(m_Register4, kSwitchRegister, kEdgeBit, on);
}

void SolidStateSwitchModuleHw::ClearFrontPanelOverride()
{
    // The bit is added to the word sent but not to the shadow, so later writes of register 4 do
    // not clear an override again.
    WriteRegister(kSwitchRegister, m_Register4 | kClearOverride);
}

void SolidStateSwitchModuleHw::SetTestRouting(bool on)
{
    SetBit(m_Register4, kSwitchRegister, kTestRoutingBit, on);
}

bool SolidStateSwitchModuleHw::GetSwitchPath()
{
    return StatusBit(kPathStatusBit);
}

bool SolidStateSwitchModuleHw::IsPathOverridden()
{
    return StatusBit(kPathOverriddenBit);
}

bool SolidStateSwitchModuleHw::IsControlSourceOverridden()
{
    return StatusBit(kSourceOverriddenBit);
}

void SolidStateSwitchModuleHw::SetLedField(unsigned int position, int mode)
{
    if (mode < 0 || mode > 3)
        throw ArgumentOutOfRangeException("Invalid solid-state switch LED mode");
    // The field codes do not follow the mode numbers: mode 2 at position 13 writes 11, mode 3
    // writes 10.
    m_Register4 = (m_Register4 & ~(0b11u << position)) | (kLedFields[mode] << position);
    WriteRegister(kSwitchRegister, m_Register4);
}

void SolidStateSwitchModuleHw::SetSwitchLed(int switchIndex, int led, int mode)
{
    if (led != 0 && led != 1)
        throw ArgumentOutOfRangeException("Invalid solid-state LED index");
    if (switchIndex != 0 && switchIndex != 1)
        throw ArgumentOutOfRangeException("Invalid solid-state switch index");
    // Two bits per LED and two LEDs per switch: switch 1, LED 1 lands at 5 + 4 + 2 = 11.
    SetLedField(static_cast<unsigned int>(5 + 4 * switchIndex + 2 * led), mode);
}

void SolidStateSwitchModuleHw::SetModuleLed(int mode)
{
    SetLedField(kModuleLedPosition, mode);
}

void SolidStateSwitchModuleHw::SetDelayLine(double seconds)
{
    // Negated so that NaN is refused too. The bounds lie slightly outside the codes, and the clamp
    // below brings -5 ps to code 0 and 30.725 ns to 3071.
    if (!(seconds >= -5e-12 && seconds <= 3.0725e-8))
        throw ArgumentOutOfRangeException("Invalid solid-state switch module delay line value");
    const long code = std::clamp(std::lround(seconds / 1e-11), 0L, static_cast<long>(kLargestDelayCode));
    // Only the code changes; LoadDelay adds the update pulse that follows it.
    m_Register3 = (m_Register3 & ~kDelayCodeMask) | static_cast<uint32_t>(code);
    WriteRegister(kControlRegister, m_Register3);
}

void SolidStateSwitchModuleHw::SetDelayUpdateBit(bool on)
{
    SetBit(m_Register3, kControlRegister, kDelayUpdateBit, on);
}

void SolidStateSwitchModuleHw::LoadDelay(double seconds)
{
    SetDelayLine(seconds);
    Pause();
    // The update bit has to fall before it can rise again, since an earlier load left it high; the
    // pauses keep the writes 1 ms apart.
    SetDelayUpdateBit(false);
    Pause();
    SetDelayUpdateBit(true);
}

void SolidStateSwitchModuleHw::SetTransmitterTap(int tap)
{
    const auto slot = static_cast<unsigned int>(GetSlotIndex());
    // A negative tap is out of range as well.
    const unsigned int value = tap < 0 ? 8u : static_cast<unsigned int>(tap);
    // Both links get the same tap, though AfterPowerUp enables only link 0.
    m_TransceiverController->SetLinkMode(slot, 0, value);
    m_TransceiverController->SetLinkMode(slot, 1, value);
}

void SolidStateSwitchModuleHw::RunPrbsCounter(bool on)
{
    SetBit(m_Register3, kControlRegister, kPrbsRunBit, on);
}

void SolidStateSwitchModuleHw::ReadPrbsStatus(bool& anyBits, bool& anyErrors)
{
    // One read supplies both flags, so they describe the same moment.
    const uint32_t status = ReadStatus();
    anyBits = (status >> kPrbsBitsBit) & 1;
    anyErrors = (status >> kPrbsErrorsBit) & 1;
}

void SolidStateSwitchModuleHw::SetTriggerTerminated(bool terminated)
{
    // The bit means unterminated, so a cleared register 3 is a terminated input.
    SetBit(m_Register3, kControlRegister, kUnterminatedBit, !terminated);
}

void SolidStateSwitchModuleHw::SetTriggerThreshold(bool terminated, double volts)
{
    // The record answers in percent and the DAC takes a fraction: 50 % becomes 0.5.
    SetTriggerDacLevel(m_TriggerCalData.ThresholdToDacPercent(terminated, volts) / 100);
}

void SolidStateSwitchModuleHw::SetTriggerDacLevel(double level)
{
    SetDacLevel(0, true, level);
}

void SolidStateSwitchModuleHw::SetDacLevel(unsigned int channel, bool update, double level)
{
    WriteDacWord(ThresholdDacWord(channel, level, update ? kDacUpdate : 0));
}

void SolidStateSwitchModuleHw::WriteDacWord(uint32_t word)
{
    // The low four bits are dropped and the rest is placed from bit 8 up: 0x770000 is sent as
    // 0x7700000.
    WriteRegister(kDacRegister, (word >> 4) << 8);
    CheckReady();
}

void SolidStateSwitchModuleHw::InitDac()
{
    // The initialise word comes first and gets 1 ms before the levels. Channel 0, which holds the
    // trigger threshold, and channel 2 then start at half scale.
    WriteDacWord(kDacInitialise);
    Pause();
    SetDacLevel(0, true, 0.5);
    SetDacLevel(2, true, 0.5);
}

bool SolidStateSwitchModuleHw::IsTriggerCalValid()
{
    return m_TriggerCalData.IsValid();
}

double SolidStateSwitchModuleHw::GetTriggerCalTemperature()
{
    return m_TriggerCalData.GetTemperature();
}

void SolidStateSwitchModuleHw::GetTriggerCalDate(unsigned int& year, unsigned int& month, unsigned int& day)
{
    m_TriggerCalData.GetDate(year, month, day);
}

} // namespace VeltraneKsm7100
