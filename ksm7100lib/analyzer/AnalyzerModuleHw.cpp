/*
 * Drives a two-input analyzer module through the base class's relay, control bit, DAC and flash
 * routines. Thresholds in volts go through the input's calibration data to a DAC level, while raw
 * levels skip it. The termination and mode flags record the relays' last switched state, and
 * PreReset uses them to put back just the relays that were moved. Reset then sets up the
 * registers, identity, DAC and trigger flags.
 */
#include "analyzer/AnalyzerModuleHw.h"

#include "common/ArgumentOutOfRangeException.h"

#include <algorithm>
#include <iterator>

namespace VeltraneKsm7100
{

namespace
{

// The input index is added to the bit number: input 1 in differential mode uses bit 14, mask
// 0x4000.
constexpr uint32_t kDifferentialBit = 13; // + input
constexpr uint32_t kTriggerFlagBit = 17;  // + trigger input
constexpr uint16_t kLegacyWord = 0x0101;

const ThresholdInputModuleCpld::Texts kTexts {"analyzer input", "Invalid analyzer input index",
                                              "Analyzer threshold level out of range",
                                              "Invalid analyzer DAC channel index"};

// Takes the signed index so that a negative one is refused before callers cast it to unsigned,
// where -1 would become a huge shift or field number.
void RequireTriggerInput(int input)
{
    if (input != 0 && input != 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid trigger input index");
}

} // namespace

AnalyzerModuleHw::AnalyzerModuleHw(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                                   std::shared_ptr<TransceiverController> transceiverController,
                                   std::shared_ptr<RetriggerDelay> relayDelay)
    : ThresholdInputModuleCpld(spiChannel, slotIndex, std::move(fpga), std::move(transceiverController),
                               std::move(relayDelay), kTexts)
{
}

const std::vector<ModuleProbingData>& AnalyzerModuleHw::GetSupportedHardware()
{
    static const std::vector<ModuleProbingData> list {{257, 257, 257},     {52130, 256, 1},   {52130, 256, 256},
                                                      {52130, 258, 256},   {52131, 257, 1},   {52131, 257, 256},
                                                      {52131, 514, 256}};
    return list;
}

// Calibration getters and SetThreshold reach the array through here, so the index is checked
// before it is used.
AnalyzerInputCalData& AnalyzerModuleHw::CalData(unsigned index)
{
    RequireInput(index);
    return m_InputCalData[index];
}

void AnalyzerModuleHw::ReadCalData(uint32_t& address)
{
    ReadInputCalBlob(address, 0, m_InputCalData[0]);
    ReadInputCalBlob(address, 1, m_InputCalData[1]);
}

void AnalyzerModuleHw::Reset()
{
    ClearShadows();
    Initialize();
    uint16_t words[5];
    ReadUserFlash(0, 5, words);
    // All five words must match; a single different word leaves the identity fields as they are.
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

// Switching a relay back also clears its flag, so a second call in a row switches nothing.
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

void AnalyzerModuleHw::EnableTermination(unsigned index)
{
    // The relay argument is inverted: true takes the termination off, false puts it on. The flag
    // follows the relay call, so an exception there leaves the old state recorded.
    SwitchTerminationRelay(index, false);
    m_TerminationOff[index] = false;
}

void AnalyzerModuleHw::DisableTermination(unsigned index)
{
    SwitchTerminationRelay(index, true);
    m_TerminationOff[index] = true;
}

void AnalyzerModuleHw::SwitchModeRelay(unsigned index, bool differential)
{
    RequireInput(index);
    // The index has to be checked before it enters the shift.
    SwitchRelay(1u << (kDifferentialBit + index), differential);
    m_Differential[index] = differential;
}

void AnalyzerModuleHw::SetDifferential(unsigned index)
{
    SwitchModeRelay(index, true);
}

void AnalyzerModuleHw::SetSingleEnded(unsigned index)
{
    SwitchModeRelay(index, false);
}

void AnalyzerModuleHw::SetThreshold(unsigned index, bool terminated, double volts)
{
    const double percent = CalData(index).ThresholdToDacPercent(terminated, volts);
    // The conversion yields percent but the DAC takes a fraction: 50 percent is written as 0.5.
    SetDacLevel(index, percent / 100, true);
}

void AnalyzerModuleHw::SetThresholdDacRaw(unsigned index, double level)
{
    RequireInput(index);
    SetDacLevel(index, level, true);
}

void AnalyzerModuleHw::SetTriggerInputFlag(int input, bool on)
{
    RequireTriggerInput(input);
    // Trigger input 0 is bit 17 and input 1 bit 18, mask 0x40000.
    SetControlBit(1u << (kTriggerFlagBit + static_cast<uint32_t>(input)), on);
}

void AnalyzerModuleHw::SetTriggerInputDelay(int input, int delay)
{
    RequireTriggerInput(input);
    WriteDelayField(static_cast<unsigned>(input), delay);
}

} // namespace VeltraneKsm7100
