/*
 * Describes the instrument as text in four small files. The system information and the slot
 * configuration share one walk over the modules: each module appends its text to the entry of its
 * position, as a block of rows or as a short word, depending on the configuration flag. The two
 * writers then join the entries in index order, so the output follows the slots and not the order
 * in which the kinds are visited. The crash flag is cleared with the full update and set alone
 * when a fatal error ends the process.
 */
#include "StatusFiles.h"

#include "common/SystemUtilities.h"
#include "firmware/services/FirmwareVersion.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/analyzer/AnalyzerModule.h"
#include "ksm7100lib/board/CpuBoard.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/generator/GeneratorOutput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/modules/UnsupportedModule.h"
#include "ksm7100lib/relay/RelayModule.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "ksm7100lib/trigger/TriggerModule.h"

#include <sstream>

namespace VeltraneKsm7100
{

namespace StatusFiles
{

// On Linux /dev/shm is kept in memory, so these files do not survive a reboot and have to be
// written anew.
const char* const kFirmwareVersionPath = "/dev/shm/ksm7100_firmware_version";
const char* const kSystemInfoPath = "/dev/shm/ksm7100_system_info";
const char* const kSystemConfigPath = "/dev/shm/ksm7100_system_config";
const char* const kCrashPath = "/dev/shm/ksm7100_crash";

} // namespace StatusFiles

namespace
{

// A reason not listed gives an empty string, so the placeholder's block ends without a note row.
// An empty first column, the leading tab, continues the heading above.
const char* NoteOfReason(int reason)
{
    switch (reason)
    {
    case UnsupportedModule::NotSupported:
        return "\tNote\tNot supported by this firmware\n";
    case UnsupportedModule::TooManyOfItsClass:
        return "\tNote\tToo many modules of this type\n";
    case UnsupportedModule::NeedsClockModule:
        return "\tNote\tRequires clock module\n";
    default:
        return "";
    }
}

// The block of a driven module at its position (slot index + 1): its heading, the
// four identity rows and the calibration row when a channel is uncalibrated; in the
// slot configuration only its product number.
template <typename Module>
void DescribeModule(Module& module, const char* kind, bool uncalibrated, bool configuration,
                    StatusFiles::PositionTexts& positions)
{
    // Slot indexes count from 0 and positions from 1: slot 0 fills entry 1 and slot 3 entry 4. For
    // a position beyond the end, at() throws instead of writing past it.
    const int position = module.GetSlotIndex() + 1;
    std::string& text = positions.at(static_cast<std::size_t>(position));
    if (configuration)
    {
        // No heading and no line end here: WriteSystemConfig puts the commas between the entries.
        text += module.GetProductNumber();
        return;
    }
    std::ostringstream rows;
    rows << kind << "\tSlot\t" << position << "\n"
         << "\tProduct Number\t" << module.GetProductNumber() << "\n"
         << "\tSerial Number\t" << module.GetSerialNumber() << "\n"
         << "\tHardware Revision\t" << module.GetHardwareVersion() << "\n"
         << "\tConfigware Revision\t" << module.GetConfigwareVersion() << "\n";
    if (uncalibrated)
        rows << "\tCalibration\tUncalibrated\n";
    text += rows.str();
}

void DescribeAnalyzers(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<AnalyzerModule>();
    for (unsigned int index = 0; index < count; ++index)
    {
        // Inputs are numbered across the whole instrument, two per module: module 0 has inputs 0
        // and 1, module 2 has 4 and 5. One invalid input is enough to mark the module
        // uncalibrated.
        const bool uncalibrated = !instrument.Get<AnalyzerInput>(2 * index)->IsCalibrationValid() ||
                                  !instrument.Get<AnalyzerInput>(2 * index + 1)->IsCalibrationValid();
        DescribeModule(*instrument.Get<AnalyzerModule>(index), "Analyzer Module", uncalibrated, configuration,
                       positions);
    }
}

void DescribeTriggerModules(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<TriggerModule>();
    for (unsigned int index = 0; index < count; ++index)
    {
        // Numbered as for the analyzers: trigger module 1 has inputs 2 and 3, which relies on each
        // trigger module having exactly two.
        const bool uncalibrated = !instrument.Get<TriggerInput>(2 * index)->IsCalibrationValid() ||
                                  !instrument.Get<TriggerInput>(2 * index + 1)->IsCalibrationValid();
        DescribeModule(*instrument.Get<TriggerModule>(index), "Trigger Module", uncalibrated, configuration, positions);
    }
}

// The uncalibrated argument is fixed to false, so a relay module never gets a calibration row.
void DescribeRelayModules(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<RelayModule>();
    for (unsigned int index = 0; index < count; ++index)
        DescribeModule(*instrument.Get<RelayModule>(index), "Relay Module", false, configuration, positions);
}

void DescribeSolidStateSwitchModules(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<SolidStateSwitchModule>();
    for (unsigned int index = 0; index < count; ++index)
    {
        const std::shared_ptr<SolidStateSwitchModule> module = instrument.Get<SolidStateSwitchModule>(index);
        // The calibration is asked once for the module here, not per channel.
        DescribeModule(*module, "Solid-State Switch Module", !module->IsTriggerCalValid(), configuration, positions);
    }
}

// Builds its own block, because a placeholder is described by codes and a note instead of the
// serial number and revisions that DescribeModule writes. The position rule, slot + 1, must stay
// the same for the block to land in slot order.
void DescribePlaceholders(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<UnsupportedModule>();
    for (unsigned int index = 0; index < count; ++index)
    {
        const std::shared_ptr<UnsupportedModule> module = instrument.Get<UnsupportedModule>(index);
        const int position = module->GetSlot() + 1;
        std::string& text = positions.at(static_cast<std::size_t>(position));
        if (configuration)
        {
            // The slot is occupied although its module is not driven, so the configuration must
            // not show it as empty.
            text += "unknown";
            continue;
        }
        text += "Inactive Module\tSlot\t" + std::to_string(position) + "\n";
        text += "\tProduct Code\t" + module->GetProductNumber() + "\n";
        text += "\tHardware Code\t" + module->GetHardwareCode() + "\n";
        text += "\tConfigware Code\t" + module->GetConfigwareCode() + "\n";
        text += NoteOfReason(module->GetReason());
    }
}

void DescribeGenerators(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    const unsigned int count = instrument.Count<GeneratorModule>();
    for (unsigned int index = 0; index < count; ++index)
    {
        const std::shared_ptr<GeneratorModule> module = instrument.Get<GeneratorModule>(index);
        // The outputs are asked from the module itself, so the index is 0 or 1 for each module,
        // unlike the instrument-wide input numbers of the analyzers.
        const bool uncalibrated =
            !module->GetOutput(0)->IsCalibrationValid() || !module->GetOutput(1)->IsCalibrationValid();
        DescribeModule(*module, "Generator Module", uncalibrated, configuration, positions);
    }
}

} // namespace

// All four status files go through here, so how they are written is decided in one place.
void WriteTextFile(const std::string& path, const std::string& text)
{
    VeltraneInstrument::WriteFileAtomically(path, text);
}

// The file holds one character without a line end. An exception is left to the caller: the
// fatal-error path guards this call, UpdateStatusFiles does not.
void WriteCrashFlag(bool crashed)
{
    WriteTextFile(StatusFiles::kCrashPath, crashed ? "1" : "0");
}

void WriteFirmwareVersionFile()
{
    WriteTextFile(StatusFiles::kFirmwareVersionPath, GetFirmwareVersionString());
}

// The module kinds are visited in the order generator, analyzer, trigger, relay,
// solid-state switch, placeholder; each kind joins here as its driver does.
void DescribeModules(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions)
{
    DescribeGenerators(instrument, configuration, positions);
    DescribeAnalyzers(instrument, configuration, positions);
    DescribeTriggerModules(instrument, configuration, positions);
    DescribeRelayModules(instrument, configuration, positions);
    DescribeSolidStateSwitchModules(instrument, configuration, positions);
    DescribePlaceholders(instrument, configuration, positions);
}

void WriteSystemInfo(Ksm7100& instrument)
{
    const std::shared_ptr<CpuBoard> cpuBoard = instrument.Get<CpuBoard>();
    const std::shared_ptr<FpgaBoard> fpgaBoard = instrument.Get<FpgaBoard>();
    std::ostringstream text;
    text << "Instrument\tProduct Number\t" << instrument.GetProductNumber() << "\n"
         << "\tSerial Number\t" << instrument.GetSerialNumber() << "\n"
         << "CPU\tHardware Revision\t" << cpuBoard->GetHardwareRevision() << "\n"
         << "\tSerial Number\t" << cpuBoard->GetSerialNumber() << "\n"
         << "Software\tFirmware Version\t" << GetFirmwareVersionString() << "\n"
         << "\tSystem Version\t" << cpuBoard->GetSystemVersion() << "\n"
         << "FPGA\tSerial Number\t" << fpgaBoard->GetSerialNumber() << "\n"
         << "\tConfigware Revision\t" << fpgaBoard->GetConfigwareRevision() << "\n"
         << "\tHardware Revision\t" << fpgaBoard->GetHardwareVersion() << "\n";
    // The clock module is optional, so its presence is checked before Get. DescribeModules does
    // not visit it, which is why the slot configuration does not list it.
    if (instrument.Has<ClockModule>())
    {
        const std::shared_ptr<ClockModule> clock = instrument.Get<ClockModule>();
        text << "Clock Module\tProduct Number\t" << clock->GetProductNumber() << "\n"
             << "\tSerial Number\t" << clock->GetSerialNumber() << "\n"
             << "\tHardware Revision\t" << clock->GetHardwareVersion() << "\n"
             << "\tConfigware Revision\t" << clock->GetConfigwareVersion() << "\n";
        // A module without trigger input has no calibration to ask about.
        if (clock->HasTriggerInput() && !clock->IsTriggerCalibrated())
            text << "\tCalibration\tUncalibrated\n";
    }
    StatusFiles::PositionTexts positions;
    DescribeModules(instrument, false, positions);
    for (const std::string& position : positions)
        text << position;
    WriteTextFile(StatusFiles::kSystemInfoPath, text.str());
}

void WriteSystemConfig(Ksm7100& instrument)
{
    StatusFiles::PositionTexts positions;
    DescribeModules(instrument, true, positions);
    std::string text;
    // Each entry gives one field, entry 0 included, so a field's place tells its position: the
    // entries "", "A", "", "B" become empty,A,empty,B.
    for (std::size_t position = 0; position < positions.size(); ++position)
    {
        if (position > 0)
            text += ",";
        text += positions[position].empty() ? "empty" : positions[position];
    }
    WriteTextFile(StatusFiles::kSystemConfigPath, text);
}

void UpdateStatusFiles(std::shared_ptr<Ksm7100> instrument)
{
    WriteFirmwareVersionFile();
    WriteSystemInfo(*instrument);
    WriteSystemConfig(*instrument);
    // Comes last, so an exception from one of the writes above leaves the crash flag as it was.
    WriteCrashFlag(false);
}

} // namespace VeltraneKsm7100
