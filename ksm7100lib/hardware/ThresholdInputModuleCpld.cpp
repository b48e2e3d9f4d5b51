/*
 * Turns power, relay, delay and DAC requests into CPLD register writes. The power and control
 * registers each have a shadow word: a method changes its own bits there and writes the whole
 * word, so earlier settings survive. DAC words bypass the shadows and are followed by a readiness
 * check. Power-up comes before the link set-up, and clearing the shadows changes the copies in
 * memory alone.
 */
#include "hardware/ThresholdInputModuleCpld.h"

#include "ArgumentOutOfRangeException.h"
#include "InternalCodeException.h"
#include "Logger.h"
#include "WaitClock.h"
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "calibration/ThresholdDacCalData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

constexpr uint32_t kPowerRegister = 2;
constexpr uint32_t kControlRegister = 3;
constexpr uint32_t kDacRegister = 5;

constexpr uint32_t kPlus5V = 0x2;
constexpr uint32_t kMinus5V = 0x4;
// The good bits are positions in the value of ReadStatus, unlike the enable masks above, which
// belong to the power register.
constexpr int kPlus5VGoodBit = 16;
constexpr int kMinus5VGoodBit = 17;

// Control register layout: bits 0 and 1 switch the termination relays, bit 2 is pulsed, bits 4-6
// and 7-9 hold the two delay fields, and bit 10 is set after the link set-up.
constexpr uint32_t kPulseBit = 1u << 2;
constexpr uint32_t kLinkSetUpBit = 1u << 10;
constexpr uint32_t kDelayFieldShift = 4; // + 3 x input
constexpr uint32_t kDelayFieldMask = 0x7;

constexpr uint32_t kDacReset = 0x770000;
constexpr uint32_t kDacUpdate = 0x300000;

} // namespace

ThresholdInputModuleCpld::ThresholdInputModuleCpld(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                                   std::shared_ptr<TransceiverController> transceiverController,
                                                   std::shared_ptr<RetriggerDelay> relayDelay, const Texts& texts)
    : ModuleCpld(spiChannel, slotIndex, std::move(fpga)),
      m_TransceiverController(std::move(transceiverController)),
      m_RelayDelay(std::move(relayDelay)),
      m_Texts(texts)
{
}

void ThresholdInputModuleCpld::RequireInput(unsigned index) const
{
    if (index > 1)
        throw ArgumentOutOfRangeException(m_Texts.inputIndex);
}

void ThresholdInputModuleCpld::PowerUp()
{
    const auto rail = [this](const char* name, uint32_t enable, int goodBit) {
        PowerOnRail(name,
                    [this, enable] {
                        // The shadow accumulates: the first rail writes 0x2 and the second 0x6, so
                        // enabling -5V leaves +5V on.
                        m_PowerShadow |= enable;
                        WritePowerRegister();
                    },
                    [this, goodBit] { return ((ReadStatus() >> goodBit) & 1) != 0; });
    };
    rail("+5V buck converter", kPlus5V, kPlus5VGoodBit);
    rail("-5V LDO", kMinus5V, kMinus5VGoodBit);
}

void ThresholdInputModuleCpld::AfterPowerUp()
{
    const auto slot = static_cast<unsigned>(GetSlotIndex());
    m_TransceiverController->EnableLink(slot, 0);
    m_TransceiverController->DisableLink(slot, 1);
    m_TransceiverController->SetLinkMode(slot, 0, 0);
    m_TransceiverController->ResetLinks();
    // Set last, once the link mode is chosen and the links are reset.
    SetControlBit(kLinkSetUpBit, true);
}

void ThresholdInputModuleCpld::ReadInputCalBlob(uint32_t& address, unsigned channel, ThresholdDacCalData& record)
{
    try
    {
        uint16_t header = 0;
        ReadUserFlash(address, 1, &header);
        // The high byte counts the words after the header, so a header of 0x0300 gives a length of
        // 4. The second read fetches the header again as the first word of the blob.
        const uint32_t length = (header >> 8) + 1u;
        auto words = std::make_shared<std::vector<uint16_t>>(length);
        ReadUserFlash(address, length, words->data());
        // Moved before parsing, so a blob that fails to parse is still skipped; a failed flash
        // read leaves the address where it was.
        address += length;
        record.Parse(words, channel == 1);
    }
    catch (...)
    {
        Logger::Warning("Could not load cal table for ", m_Texts.input, " channel ", channel, " of module in slot ",
                        GetSlotIndex() + 1, ", using default cal data");
        record.SetDefaults();
    }
}

void ThresholdInputModuleCpld::SetDacLevel(unsigned channel, double level, bool update)
{
    // Written so that a level that is not a number fails too.
    if (!(level >= -1e-6 && level <= 1.000001))
        throw ArgumentOutOfRangeException(m_Texts.levelRange);
    if (channel > 3)
        throw VeltraneInstrument::InternalCodeException(m_Texts.channelIndex);
    // The tolerance of the range check disappears here: 1.000001 gives 4095.004, which rounds to
    // 4095. A level of 0.5 gives 2047.5, which rounds to 2048.
    const long rounded = std::max(0L, std::lround(level * 4095));
    const uint32_t code = std::min<uint32_t>(static_cast<uint32_t>(rounded), 4095);
    // Channel 1 at 0.5 with update gives 0x10000 | 0x8000 | 0x300000 = 0x318000.
    WriteToDac((channel << 16) | (code << 4) | (update ? kDacUpdate : 0));
}

void ThresholdInputModuleCpld::WriteToDac(uint32_t dacWord)
{
    // Drops the low four bits of the DAC word and places the rest from bit 8 of the register data:
    // 0x318000 becomes 0x3180000.
    WriteRegister(kDacRegister, (dacWord >> 4) << 8);
    CheckReady();
}

void ThresholdInputModuleCpld::InitAndResetDac()
{
    WriteToDac(kDacReset);
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
    for (unsigned channel = 0; channel < 3; ++channel)
        SetDacLevel(channel, 0.5, true);
}

void ThresholdInputModuleCpld::SwitchTerminationRelay(unsigned index, bool off)
{
    RequireInput(index);
    // The relay bit is set to switch the termination off. The index check matters because an index
    // of 2 would address the pulse bit.
    SwitchRelay(1u << index, off);
}

void ThresholdInputModuleCpld::SwitchRelay(uint32_t bit, bool on)
{
    // Waits before the write, so the relay changes only after the delay object lets it through.
    m_RelayDelay->Wait();
    SetControlBit(bit, on);
}

void ThresholdInputModuleCpld::WriteDelayField(unsigned index, int steps)
{
    if (steps < 0 || steps > 3)
        throw ArgumentOutOfRangeException("Trigger input delay out of range");
    const uint32_t shift = kDelayFieldShift + 3 * index;
    // The code has one set bit per step. Input 1 with 2 steps writes 3 at bit 7, which is 0x180.
    // The index is not checked here and must be 0 or 1, since a field for index 2 would start at
    // the link set-up bit.
    const uint32_t code = (1u << steps) - 1; // 0, 1, 3, 7
    m_ControlShadow = (m_ControlShadow & ~(kDelayFieldMask << shift)) | (code << shift);
    WriteControlRegister();
}

void ThresholdInputModuleCpld::PulseControlBit2()
{
    SetControlBit(kPulseBit, true);
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::microseconds(5));
    SetControlBit(kPulseBit, false);
}

void ThresholdInputModuleCpld::SetControlBit(uint32_t bit, bool on)
{
    m_ControlShadow = on ? (m_ControlShadow | bit) : (m_ControlShadow & ~bit);
    WriteControlRegister();
}

void ThresholdInputModuleCpld::ClearShadows()
{
    // Nothing is written to the CPLD here; the next register write starts from zero plus its own
    // bits.
    m_PowerShadow = 0;
    m_ControlShadow = 0;
}

void ThresholdInputModuleCpld::WritePowerRegister()
{
    WriteRegister(kPowerRegister, m_PowerShadow);
}

void ThresholdInputModuleCpld::WriteControlRegister()
{
    WriteRegister(kControlRegister, m_ControlShadow);
}

} // namespace VeltraneKsm7100
