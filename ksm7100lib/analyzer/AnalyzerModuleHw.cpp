#include "analyzer/AnalyzerModuleHw.h"

#include "ArgumentOutOfRangeException.h"
#include "InternalCodeException.h"
#include "Logger.h"
#include "WaitClock.h"
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "ksm7100/ModuleIdentifications.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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
constexpr int kPlus5VGoodBit = 16;
constexpr int kMinus5VGoodBit = 17;

constexpr uint32_t kTerminationOffBit = 0;  // + input
constexpr uint32_t kPulseBit = 2;
constexpr uint32_t kLinkSetUpBit = 10;
constexpr uint32_t kDifferentialBit = 13;   // + input
constexpr uint32_t kTriggerFlagBit = 17;    // + trigger input
constexpr uint32_t kDelayFieldBit = 4;      // + 3 x trigger input
constexpr uint32_t kDelayFieldMask = 0x7;

constexpr uint32_t kDacReset = 0x770000;
constexpr uint32_t kDacUpdate = 0x300000;
constexpr uint16_t kLegacyWord = 0x0101;

void RequireInput(unsigned index)
{
    if (index > 1)
        throw ArgumentOutOfRangeException("Invalid analyzer input index");
}

void RequireTriggerInput(int input)
{
    if (input != 0 && input != 1)
        throw ArgumentOutOfRangeException("Invalid trigger input index");
}

} // namespace

AnalyzerModuleHw::AnalyzerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                   std::shared_ptr<TransceiverController> transceiverController,
                                   std::shared_ptr<RetriggerDelay> relayDelay)
    : ModuleCpld(spiChannel, slotIndex, std::move(fpga)),
      m_TransceiverController(std::move(transceiverController)),
      m_RelayDelay(std::move(relayDelay))
{
}

const std::vector<ModuleProbingData>& AnalyzerModuleHw::GetSupportedHardware()
{
    return ModuleIdentifications::AnalyzerModule();
}

AnalyzerInputCalData& AnalyzerModuleHw::CalData(unsigned index)
{
    RequireInput(index);
    return m_InputCalData[index];
}

// --- power, set-up and reset ---

void AnalyzerModuleHw::PowerUp()
{
    PowerOnRail("+5V buck converter",
                [this] {
                    m_PowerShadow |= kPlus5V;
                    WritePowerRegister();
                },
                [this] { return (ReadStatus() >> kPlus5VGoodBit) & 1; });
    PowerOnRail("-5V LDO",
                [this] {
                    m_PowerShadow |= kMinus5V;
                    WritePowerRegister();
                },
                [this] { return (ReadStatus() >> kMinus5VGoodBit) & 1; });
}

void AnalyzerModuleHw::AfterPowerUp()
{
    const auto slot = static_cast<unsigned>(GetSlotIndex());
    m_TransceiverController->EnableLink(slot, 0);
    m_TransceiverController->DisableLink(slot, 1);
    m_TransceiverController->SetLinkMode(slot, 0, 0);
    m_TransceiverController->ResetLinks();
    SetControlBit(1u << kLinkSetUpBit, true);
}

void AnalyzerModuleHw::ReadCalData(uint32_t& address)
{
    for (unsigned index = 0; index < 2; ++index)
    {
        try
        {
            uint16_t header = 0;
            ReadUserFlash(address, 1, &header);
            const uint32_t length = (header >> 8) + 1u;
            auto words = std::make_shared<std::vector<uint16_t>>(length);
            ReadUserFlash(address, length, words->data());
            address += length;
            m_InputCalData[index].Parse(words, index == 1);
        }
        catch (...)
        {
            Logger::Warning("Could not load cal table for analyzer input channel ", index, " of module in slot ",
                            GetSlotIndex() + 1, ", using default cal data");
            m_InputCalData[index].SetDefaults();
        }
    }
}

void AnalyzerModuleHw::Reset()
{
    m_PowerShadow = 0;
    m_ControlShadow = 0;
    Initialize();
    uint16_t words[5];
    ReadUserFlash(0, 5, words);
    if (std::all_of(std::begin(words), std::end(words), [](uint16_t word) { return word == kLegacyWord; }))
    {
        m_LegacyModule = true;
        m_HardwareVersion = VeltraneInstrument::HardwareVersionType(0, 1);
        m_ConfigwareVersion = VeltraneInstrument::ConfigwareVersionType(0, 1);
        m_SerialNumber = "DE000001";
    }
    InitAndResetDac();
    SetTriggerInputFlag(0, false);
    SetTriggerInputFlag(1, false);
}

void AnalyzerModuleHw::PreReset()
{
    for (unsigned index = 0; index < 2; ++index)
    {
        if (m_TerminationOff[index])
            EnableTermination(index);
        if (m_Differential[index])
            SetSingleEnded(index);
    }
}

// --- calibration ---

bool AnalyzerModuleHw::IsInputCalibrated(unsigned index)
{
    return CalData(index).IsValid();
}

double AnalyzerModuleHw::GetInputCalTemperature(unsigned index)
{
    return CalData(index).GetTemperature();
}

void AnalyzerModuleHw::GetInputCalDate(unsigned index, unsigned& year, unsigned& month, unsigned& day)
{
    CalData(index).GetDate(year, month, day);
}

// --- relays ---

void AnalyzerModuleHw::SwitchRelay(unsigned index, uint32_t bit, bool on)
{
    RequireInput(index);
    m_RelayDelay->Wait();
    SetControlBit(1u << (bit + index), on);
}

void AnalyzerModuleHw::EnableTermination(unsigned index)
{
    SwitchRelay(index, kTerminationOffBit, false);
    m_TerminationOff[index] = false;
}

void AnalyzerModuleHw::DisableTermination(unsigned index)
{
    SwitchRelay(index, kTerminationOffBit, true);
    m_TerminationOff[index] = true;
}

void AnalyzerModuleHw::SetDifferential(unsigned index)
{
    SwitchRelay(index, kDifferentialBit, true);
    m_Differential[index] = true;
}

void AnalyzerModuleHw::SetSingleEnded(unsigned index)
{
    SwitchRelay(index, kDifferentialBit, false);
    m_Differential[index] = false;
}

bool AnalyzerModuleHw::IsTerminationOff(unsigned index) const
{
    RequireInput(index);
    return m_TerminationOff[index];
}

bool AnalyzerModuleHw::IsDifferential(unsigned index) const
{
    RequireInput(index);
    return m_Differential[index];
}

// --- threshold DAC ---

void AnalyzerModuleHw::SetThreshold(unsigned index, bool terminated, double volts)
{
    const double percent = CalData(index).ThresholdToDacPercent(terminated, volts);
    SetDacLevel(index, percent / 100, true);
}

void AnalyzerModuleHw::SetThresholdDacRaw(unsigned index, double level)
{
    RequireInput(index);
    SetDacLevel(index, level, true);
}

void AnalyzerModuleHw::SetDacLevel(unsigned channel, double level, bool update)
{
    // Written so that a level that is not a number fails too.
    if (!(level >= -1e-6 && level <= 1.000001))
        throw ArgumentOutOfRangeException("Analyzer threshold level out of range");
    if (channel > 3)
        throw VeltraneInstrument::InternalCodeException("Invalid analyzer DAC channel index");
    const long rounded = std::max(0L, std::lround(level * 4095));
    const uint32_t code = std::min<uint32_t>(static_cast<uint32_t>(rounded), 4095);
    WriteToDac((channel << 16) | (code << 4) | (update ? kDacUpdate : 0));
}

void AnalyzerModuleHw::WriteToDac(uint32_t dacWord)
{
    WriteRegister(kDacRegister, (dacWord >> 4) << 8);
    CheckReady();
}

void AnalyzerModuleHw::InitAndResetDac()
{
    WriteToDac(kDacReset);
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
    for (unsigned channel = 0; channel < 3; ++channel)
        SetDacLevel(channel, 0.5, true);
}

// --- trigger inputs and control ---

void AnalyzerModuleHw::SetTriggerInputFlag(int input, bool on)
{
    RequireTriggerInput(input);
    SetControlBit(1u << (kTriggerFlagBit + static_cast<uint32_t>(input)), on);
}

void AnalyzerModuleHw::SetTriggerInputDelay(int input, int delay)
{
    RequireTriggerInput(input);
    if (delay < 0 || delay > 3)
        throw ArgumentOutOfRangeException("Trigger input delay out of range");
    const uint32_t shift = kDelayFieldBit + 3 * static_cast<uint32_t>(input);
    const uint32_t code = (1u << delay) - 1; // 0, 1, 3, 7
    m_ControlShadow = (m_ControlShadow & ~(kDelayFieldMask << shift)) | (code << shift);
    WriteControlRegister();
}

void AnalyzerModuleHw::PulseControlBit2()
{
    SetControlBit(1u << kPulseBit, true);
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::microseconds(5));
    SetControlBit(1u << kPulseBit, false);
}

void AnalyzerModuleHw::SetControlBit(uint32_t bit, bool on)
{
    m_ControlShadow = on ? (m_ControlShadow | bit) : (m_ControlShadow & ~bit);
    WriteControlRegister();
}

void AnalyzerModuleHw::WritePowerRegister()
{
    WriteRegister(kPowerRegister, m_PowerShadow);
}

void AnalyzerModuleHw::WriteControlRegister()
{
    WriteRegister(kControlRegister, m_ControlShadow);
}

} // namespace VeltraneKsm7100
