/*
 * Carries out the dump, compare and programming runs of the flash tool through an EpcqProgrammer
 * and reports them on standard output. Each run enters programming mode, does its work and goes
 * back to register mode before it prints its result. Compare and programming runs set their sector
 * range after entering programming mode, and a dump sets none. The result of a compare becomes
 * both the closing message and the exit status.
 */
#include "FlashOperations.h"

#include "ksm7100lib/hardware/EpcqProgrammer.h"

#include <iostream>

namespace VeltraneKsm7100
{

namespace
{

void Announce(const char* action, const std::string& file)
{
    // std::endl flushes, so the user sees what is running before the long flash work begins.
    std::cout << action << '"' << file << "\"..." << std::endl;
}

int ReportVerification(bool equal)
{
    if (equal)
    {
        std::cout << "Done, verification passed." << std::endl;
        return kExitSuccess;
    }
    std::cout << "Done, verification FAILED, mismatch detected." << std::endl;
    return kExitMismatch;
}

} // namespace

void SetSectorRangeForLastFlag(const std::shared_ptr<EpcqProgrammer>& programmer, bool last)
{
    // Both ends of the range are included. With 128 sectors, last selects 127 to 127 and the other
    // case 0 to 126, so the two runs never touch the same sector.
    const auto sectors = programmer->SectorCount();
    if (last)
        programmer->SetSectorRange(sectors - 1, sectors - 1);
    else
        programmer->SetSectorRange(0, sectors - 2);
}

int DumpFlashToFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file)
{
    Announce("Dumping into file ", file);
    programmer->EnterProgrammingMode();
    programmer->Dump(file);
    programmer->EnterRegisterMode();
    std::cout << "Done." << std::endl;
    return kExitSuccess;
}

int VerifyFlashAgainstFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last)
{
    Announce("Verifying against file ", file);
    programmer->EnterProgrammingMode();
    SetSectorRangeForLastFlag(programmer, last);
    const bool equal = programmer->Verify(file);
    programmer->EnterRegisterMode();
    return ReportVerification(equal);
}

int FlashFromFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last)
{
    Announce("Flashing with file ", file);
    programmer->EnterProgrammingMode();
    SetSectorRangeForLastFlag(programmer, last);
    programmer->Program(file);
    programmer->EnterRegisterMode();
    std::cout << "Done." << std::endl;
    return kExitSuccess;
}

int UpdateFlashFromFile(const std::shared_ptr<EpcqProgrammer>& programmer, const std::string& file, bool last)
{
    Announce("Updating with file ", file);
    programmer->EnterProgrammingMode();
    SetSectorRangeForLastFlag(programmer, last);
    // A match ends the run without erasing or writing. This early return has to restore register
    // mode itself, since the call at the end is not reached.
    if (programmer->Verify(file))
    {
        programmer->EnterRegisterMode();
        std::cout << "Memory contents match the provided file - no flashing necessary." << std::endl;
        return kExitSuccess;
    }
    std::cout << "Flashing memory..." << std::endl;
    programmer->Program(file);
    std::cout << "Verifying memory..." << std::endl;
    // The range set at the top still applies, so this compare covers the same sectors as the first
    // one and the programming between them.
    const bool equal = programmer->Verify(file);
    programmer->EnterRegisterMode();
    return ReportVerification(equal);
}

} // namespace VeltraneKsm7100
