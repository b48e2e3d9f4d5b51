/*
 * Drives the power, control and DAC registers of a two-input comparator module. Setters change a
 * shadow and then send it whole, so bits set earlier survive later writes; relay changes first
 * wait on the shared relay delay. DAC levels take another path: they become a 24-bit word, which
 * WriteToDac repacks for its register and follows with the ready check.
 */
#include "modules/ThresholdInputModuleCpld.h"

#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "calibration/ThresholdDacCalData.h"
#include "common/ArgumentOutOfRangeException.h"
#include "platform/WaitClock.h"

#include <chrono>
#include <string>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr uint32_t kPowerRegister = 2;
constexpr uint32_t kControlRegister = 3;
constexpr uint32_t kDacRegister = 5;

constexpr uint32_t kPlus5V = 0x2;
constexpr uint32_t kMinus5V = 0x4;
constexpr int kPlus5VGoodBit = 16;
constexpr int kMinus5VGoodBit = 17;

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
    // The index is unsigned, so a negative number passed in arrives as a large value and is
    // refused too.
    if (index > 1)
        throw ArgumentOutOfRangeException(m_Texts.inputIndex);
}

void ThresholdInputModuleCpld::PowerUp()
{
    // The enable bits add up in the shadow: from a cleared one, register 2 gets 0x2 and then 0x6,
    // so the +5V rail stays on while the -5V LDO starts.
    const auto rail = [this](const char* name, uint32_t enable, int goodBit) {
        PowerOnRail(name,
                    [this, enable] {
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
    SetControlBit(kLinkSetUpBit, true);
}

void ThresholdInputModuleCpld::ReadInputCalBlob(uint32_t& address, unsigned channel, ThresholdDacCalData& record)
{
    ReadCalBlob(address, record, std::string(m_Texts.input) + " channel " + std::to_string(channel), channel == 1);
}

void ThresholdInputModuleCpld::SetDacLevel(unsigned channel, double level, bool update)
{
    WriteToDac(ThresholdDacWord(channel, level, update ? kDacUpdate : 0, m_Texts.channelIndex, m_Texts.levelRange));
}

void ThresholdInputModuleCpld::WriteToDac(uint32_t dacWord)
{
    // Bits 0 to 3 of the word are dropped and the rest moves up by 4: 0x770000 is written as
    // 0x7700000.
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
    // A set bit turns the termination off, so off is passed on as on: input 1 switched off sets
    // control bit 1 (0x2).
    SwitchRelay(1u << index, off);
}

void ThresholdInputModuleCpld::SwitchRelay(uint32_t bit, bool on)
{
    // Waiting first spaces this write from the previous switch of whatever relay shares the delay.
    m_RelayDelay->Wait();
    SetControlBit(bit, on);
}

void ThresholdInputModuleCpld::WriteDelayField(unsigned index, int steps)
{
    if (steps < 0 || steps > 3)
        throw ArgumentOutOfRangeException("Trigger input delay out of range");
    // The index must be 0 or 1; 2 would put the field on bits 10 to 12, over the link bit. Input 1
    // with 2 steps gives shift 7 and code 3, so 0x180 replaces the bits under mask 0x380.
    const uint32_t shift = kDelayFieldShift + 3 * index;
    const uint32_t code = (1u << steps) - 1; // 0, 1, 3, 7
    m_ControlShadow = (m_ControlShadow & ~(kDelayFieldMask << shift)) | (code << shift);
    WriteControlRegister();
}

void ThresholdInputModuleCpld::PulseControlBit2()
{
    // Both writes carry the whole shadow, so the relay, delay and link bits hold their level
    // during the pulse.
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
    // The next write of either register turns off whatever bits have not been set again before it.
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
