#pragma once

#include <array>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class Ksm7100;

// The status files in shared memory that other programs on the CPU board read: the
// firmware version, the instrument and module description, the slot configuration and
// the crash flag. Each file is written to a fresh temporary file beside it and renamed
// into place, so a symbolic link planted under the name is replaced, never followed.
namespace StatusFiles
{

extern const char* const kFirmwareVersionPath;
extern const char* const kSystemInfoPath;
extern const char* const kSystemConfigPath;
extern const char* const kCrashPath;

// One text per position: 0 the clock-module position, 1 to 7 the front-end slots.
using PositionTexts = std::array<std::string, 8>;

} // namespace StatusFiles

// The version, the description, the configuration and the crash flag "0", in this
// order. An exception while gathering leaves at once (later files keep their content).
void UpdateStatusFiles(std::shared_ptr<Ksm7100> instrument);
// "1" when crashed, else "0".
void WriteCrashFlag(bool crashed);
// A file that cannot be written is skipped without a report.
void WriteTextFile(const std::string& path, const std::string& text);
// Configuration mode: each module's product number ("unknown" for a placeholder);
// description mode: each module's block of rows.
void DescribeModules(Ksm7100& instrument, bool configuration, StatusFiles::PositionTexts& positions);
void WriteFirmwareVersionFile();
void WriteSystemInfo(Ksm7100& instrument);
void WriteSystemConfig(Ksm7100& instrument);

} // namespace VeltraneKsm7100
