/*
 * Controls the trigger module's CPLD by changing bits in shadow copies of its registers and
 * writing the whole register, so that functions sharing a register keep their state. Reset clears
 * the shadows and derives the supported features from the versions, so it has to run before the
 * methods that depend on a feature; those check first and throw before touching the hardware.
 * Thresholds pass from volts through the input's calibration data to a DAC level.
 */
#include "trigger/TriggerModuleHw.h"

#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::ConfigwareVersionType;
using VeltraneInstrument::HardwareVersionType;
using VeltraneInstrument::InvalidOperationException;

namespace
{

constexpr uint32_t kRegister6 = 6;
// Bits 18 to 20 belong to the word that ReadStatus returns, not to register 6.
constexpr int kPrbsBitsBit = 18;
constexpr int kPrbsErrorsBit = 19;
constexpr int kDetectorStateBit = 20;

// The LED fields follow the connectors, inputs first: signal bits 11 to 14, invert bits 15 to 18,
// edge bits 0 to 3.
constexpr uint32_t kInputLedSignalBit = 11;  // + input; outputs at + 2
constexpr uint32_t kInputLedInvertBit = 15;  // + input; outputs at + 2
constexpr uint32_t kInputLedEdgeBit = 0;     // register 6, + input; outputs at + 2
// From here to bit 26 the control register's fields follow one another without a gap, so a third
// input or output would run into the next field.
constexpr uint32_t kInputOptionBit = 19;     // + input
constexpr uint32_t kSyncDataBit = 21;        // + output
constexpr uint32_t kPrbsRunBit = 23;
constexpr uint32_t kPrbsChannelBit = 24;
constexpr uint32_t kOutputActiveBit = 25;    // + output
// Indexed by flag, not in bit order: flag 1 is bit 6, flag 3 is bit 4.
constexpr uint32_t kDetectorFlagBits[] = {6, 7, 4, 5};
constexpr uint32_t kDetectorArmBit = 8;

const ThresholdInputModuleCpld::Texts kTexts {"trigger input", "Invalid trigger input index",
                                              "Trigger threshold levels out of range",
                                              "Invalid trigger DC-DAC channel index"};

// (signal, invert, edge) of each LED mode.
struct LedBits
{
    bool signal, invert, edge;
};
// The index is the mode, so the order is fixed. Mode 1 inverts without a signal, which gives a
// steady light.
constexpr LedBits kLedModes[] = {{false, false, false}, {false, true, false}, {true, false, false},
                                 {true, true, false},   {true, false, true},  {true, true, true}};

void RequireOutput(unsigned output)
{
    if (output > 1)
        throw ArgumentOutOfRangeException("Invalid trigger output index");
}

void RequireDataChannel(unsigned channel)
{
    if (channel > 1)
        throw ArgumentOutOfRangeException("Invalid trigger module data channel");
}

} // namespace

TriggerModuleHw::TriggerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                 std::shared_ptr<TransceiverController> transceiverController,
                                 std::shared_ptr<RetriggerDelay> relayDelay)
    : ThresholdInputModuleCpld(spiChannel, slotIndex, std::move(fpga), std::move(transceiverController),
                               std::move(relayDelay), kTexts)
{
}

const std::vector<ModuleProbingData>& TriggerModuleHw::GetSupportedHardware()
{
    // Product, hardware and configware id of each version. The list is created on the first call
    // and lives until the program ends, so the returned reference stays valid.
    static const std::vector<ModuleProbingData> list {{52140, 256, 1}, {52140, 256, 2},  {52140, 256, 256},
                                                      {52141, 257, 1}, {52141, 257, 11}, {52141, 257, 256}};
    return list;
}

TriggerInputCalData& TriggerModuleHw::CalData(unsigned input)
{
    // The check precedes the array access, so methods that go through CalData need none of their
    // own.
    RequireInput(input);
    return m_InputCalData[input];
}

void TriggerModuleHw::ReadCalData(uint32_t& address)
{
    // The blobs lie one after the other and both reads use the same running address, so input 0
    // must come first.
    ReadInputCalBlob(address, 0, m_InputCalData[0]);
    ReadInputCalBlob(address, 1, m_InputCalData[1]);
}

void TriggerModuleHw::Reset()
{
    // Later writes send whole registers, so a bit left in a shadow would return to the hardware
    // after the reset.
    ClearShadows();
    m_Register6Shadow = 0;
    Initialize();
    const HardwareVersionType& hardware = GetHardwareVersion();
    const ConfigwareVersionType& configware = GetConfigwareVersion();
    const HardwareVersionType q(1, 1);
    // Either condition is enough: 256/1 fails both, 256/2 passes by configware and 257/1 by
    // hardware.
    m_SupportsSyncOutputData = !(configware < ConfigwareVersionType(0, 2)) || !(hardware < q);
    m_SupportsPrbsCounter = m_SupportsSyncOutputData;
    // The configware counts only at hardware 1.1 exactly: 257/1 has no detector, 257/11 has one.
    // Older hardware lacks it with any configware, newer hardware has it with any.
    m_SupportsGlobalTriggerDetector =
        q < hardware || (hardware == q && !(configware < ConfigwareVersionType(0, 11)));
    InitAndResetDac();
    SetInputOption(0, false);
    SetInputOption(1, false);
}

void TriggerModuleHw::PreReset()
{
    // Relays already in the terminated position are left alone, which saves the wait between relay
    // changes.
    for (unsigned input = 0; input < 2; ++input)
        if (m_RelaySwitched[input])
            TerminateInput(input);
}

// --- inputs ---

void TriggerModuleHw::SetInputLedMode(unsigned input, int mode)
{
    RequireInput(input);
    WriteLedMode(mode, kInputLedSignalBit + input, kInputLedInvertBit + input, kInputLedEdgeBit + input);
}

void TriggerModuleHw::TerminateInput(unsigned input)
{
    SwitchTerminationRelay(input, false);
    // Cleared after the switch, so if that throws, the next PreReset tries this input again.
    m_RelaySwitched[input] = false;
}

void TriggerModuleHw::UnterminateInput(unsigned input)
{
    SwitchTerminationRelay(input, true);
    m_RelaySwitched[input] = true;
}

void TriggerModuleHw::SetInputThreshold(unsigned input, bool terminated, double volts)
{
    // The result is in percent, while the DAC takes 0 to 1: without calibration 0.5 V terminated
    // gives 53.45, passed on as 0.5345.
    const double percent = CalData(input).ThresholdToDacPercent(terminated, volts);
    SetDacLevel(input, percent / 100, true);
}

void TriggerModuleHw::SetInputDacLevel(unsigned input, double level)
{
    // This path does not go through CalData, so it has to check the input itself.
    RequireInput(input);
    SetDacLevel(input, level, true);
}

bool TriggerModuleHw::IsInputCalValid(unsigned input)
{
    return CalData(input).IsValid();
}

double TriggerModuleHw::GetInputCalTemperature(unsigned input)
{
    return CalData(input).GetTemperature();
}

void TriggerModuleHw::GetInputCalDate(unsigned input, unsigned& year, unsigned& month, unsigned& day)
{
    CalData(input).GetDate(year, month, day);
}

void TriggerModuleHw::SetInputDelay(unsigned input, int steps)
{
    RequireInput(input);
    WriteDelayField(input, steps);
}

void TriggerModuleHw::SetInputOption(unsigned input, bool on)
{
    RequireInput(input);
    SetControlBit(1u << (kInputOptionBit + input), on);
}

// --- outputs ---

void TriggerModuleHw::SetOutputLedMode(unsigned output, int mode)
{
    RequireOutput(output);
    // Adding 2 skips the inputs' bits: output 1 uses control bits 14 and 18 and bit 3 of register
    // 6.
    WriteLedMode(mode, kInputLedSignalBit + 2 + output, kInputLedInvertBit + 2 + output, kInputLedEdgeBit + 2 + output);
}

void TriggerModuleHw::WriteLedMode(int mode, uint32_t signalBit, uint32_t invertBit, uint32_t edgeBit)
{
    // An unknown mode means off, not an error.
    const LedBits bits = mode >= 0 && mode <= 5 ? kLedModes[mode] : kLedModes[0];
    m_ControlShadow = bits.signal ? (m_ControlShadow | 1u << signalBit) : (m_ControlShadow & ~(1u << signalBit));
    m_ControlShadow = bits.invert ? (m_ControlShadow | 1u << invertBit) : (m_ControlShadow & ~(1u << invertBit));
    // Signal and invert change together in one write. The edge bit follows in a second one, so the
    // old edge setting applies for a moment.
    WriteControlRegister();
    SetRegister6Bit(edgeBit, bits.edge);
}

void TriggerModuleHw::RequireSyncOutputData(unsigned output) const
{
    // Support is tested before the number, so an old module gives this message even for output 5.
    if (!m_SupportsSyncOutputData)
        throw InvalidOperationException("This trigger module does not support synchronous output data");
    RequireDataChannel(output);
}

void TriggerModuleHw::SetSyncOutputData(unsigned output, bool on)
{
    RequireSyncOutputData(output);
    SetControlBit(1u << (kSyncDataBit + output), on);
}

void TriggerModuleHw::SetOutputActive(unsigned output, bool on)
{
    RequireSyncOutputData(output);
    SetControlBit(1u << (kOutputActiveBit + output), on);
}

void TriggerModuleHw::SetOutputLinkMode(unsigned output, unsigned mode)
{
    // The mode belongs to the link of this slot and output, not to a CPLD register, so no feature
    // check happens here.
    m_TransceiverController->SetLinkMode(static_cast<unsigned>(GetSlotIndex()), output, mode);
}

// --- PRBS error counter ---

void TriggerModuleHw::RequirePrbsCounter() const
{
    if (!m_SupportsPrbsCounter)
        throw InvalidOperationException("This trigger module does not support an PRBS error counter");
}

void TriggerModuleHw::SelectPrbsChannel(unsigned channel)
{
    RequirePrbsCounter();
    RequireDataChannel(channel);
    // Both outputs share one counter and one run bit, so they have to be measured one after the
    // other.
    SetControlBit(1u << kPrbsChannelBit, channel == 1);
}

void TriggerModuleHw::RunPrbsCounter(bool on)
{
    RequirePrbsCounter();
    SetControlBit(1u << kPrbsRunBit, on);
}

void TriggerModuleHw::ReadPrbsStatus(bool& bitsReceived, bool& errorsSeen)
{
    RequirePrbsCounter();
    // One read supplies both flags, so they describe the same moment. Absence of errors says
    // something about the link only if bits were received.
    const uint32_t status = ReadStatus();
    bitsReceived = ((status >> kPrbsBitsBit) & 1) != 0;
    errorsSeen = ((status >> kPrbsErrorsBit) & 1) != 0;
}

// --- global trigger detector ---

void TriggerModuleHw::RequireGlobalTriggerDetector() const
{
    if (!m_SupportsGlobalTriggerDetector)
        throw InvalidOperationException("This trigger module does not support a global trigger detector");
}

void TriggerModuleHw::ConfigureGlobalTriggerDetector(bool flag1, bool flag2, bool flag3, bool flag4)
{
    RequireGlobalTriggerDetector();
    const bool flags[] = {flag1, flag2, flag3, flag4};
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t bit = 1u << kDetectorFlagBits[i];
        // Collects all four flags before one write, so no partial selection reaches the hardware.
        // True, false, true, false sets bits 6 and 4, 0x50.
        m_Register6Shadow = flags[i] ? (m_Register6Shadow | bit) : (m_Register6Shadow & ~bit);
    }
    WriteRegister6();
}

void TriggerModuleHw::ArmGlobalTriggerDetector()
{
    RequireGlobalTriggerDetector();
    // A pulse in two writes: the bit returns to 0 so that the next call can raise it again.
    SetRegister6Bit(kDetectorArmBit, true);
    SetRegister6Bit(kDetectorArmBit, false);
}

bool TriggerModuleHw::ReadGlobalTriggerDetector()
{
    RequireGlobalTriggerDetector();
    // Reading does not clear the latch; arming does.
    return ((ReadStatus() >> kDetectorStateBit) & 1) != 0;
}

void TriggerModuleHw::SetRegister6Bit(uint32_t bit, bool on)
{
    // Takes a bit number, whereas SetControlBit takes a mask.
    m_Register6Shadow = on ? (m_Register6Shadow | 1u << bit) : (m_Register6Shadow & ~(1u << bit));
    WriteRegister6();
}

void TriggerModuleHw::WriteRegister6()
{
    WriteRegister(kRegister6, m_Register6Shadow);
}

} // namespace VeltraneKsm7100
