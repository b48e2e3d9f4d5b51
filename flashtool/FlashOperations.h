#pragma once

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class EpcqProgrammer;

// The four operations of the flash tool on the FPGA configuration flash. Each one
// announces itself on standard output, stops the FPGA for the flash work, lets it run
// again before its result message and returns the tool's exit status: 0 when done
// (a compare found no difference), 3 when a compare found a difference. An exception
// of the programmer ends the operation at once and leaves the FPGA stopped.

// Sets the sector range of a compare or programming run: the last sector alone with
// last set, otherwise every sector except the last one.
void SetSectorRangeForLastFlag(const std::shared_ptr<EpcqProgrammer>& programmer, bool last);

// Writes the whole flash into the file.
int DumpFlashToFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file);

// Compares the sector range with the file.
int VerifyFlashAgainstFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last);

// Erases the sector range and programs the file into it.
int FlashFromFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last);

// Compares the sector range with the file and, only when they differ, programs it
// and compares again.
int UpdateFlashFromFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last);

// The exit statuses of the flash tool.
constexpr int kExitSuccess = 0;
constexpr int kExitInvalidCombination = 1;
constexpr int kExitException = 2;
constexpr int kExitMismatch = 3;

} // namespace VeltraneKsm7100
