/*
 * Turns one command line into one flash operation and an exit status. Help is answered first,
 * without touching the hardware. Otherwise the driver access, the flash access and the programmer
 * are built on top of each other, the switches are copied into the programmer and the chosen
 * operation runs. Exceptions from parsing, from the driver or from the operation all end in the
 * same handler, which prints them and returns status 2.
 */
#include "FlashTool.h"

#include "FlashOperations.h"
#include "FlashToolCommandLine.h"
#include "ksm7100lib/hardware/EpcqAccess.h"
#include "ksm7100lib/hardware/EpcqProgrammer.h"
#include "ksm7100lib/hardware/IoAccess.h"

#include <exception>
#include <iostream>
#include <memory>

namespace VeltraneKsm7100
{

namespace
{

int RunChosenOperation(int argc, const char* const argv[])
{
    FlashToolCommandLine commandLine;
    if (FlashToolCommandLine::HasHelpWord(argc, argv))
    {
        commandLine.PrintHelp(std::cout);
        return kExitSuccess;
    }
    commandLine.Parse(argc, argv);
    // Catches the spellings that the exact word check misses but the parser accepts, such as -vh.
    // This point is reached only when a file was given too.
    if (commandLine.m_Help)
    {
        commandLine.PrintHelp(std::cout);
        return kExitSuccess;
    }

    // The driver access comes first, so a broken driver is reported even for a
    // command line that chooses no operation.
    const auto ioAccess = std::make_shared<IoAccess>();
    const auto epcqAccess = std::make_shared<EpcqAccess>(ioAccess);
    const auto programmer = std::make_shared<EpcqProgrammer>(epcqAccess);
    programmer->m_WriteBlankPages = commandLine.m_Blank;
    programmer->m_Verbose = commandLine.m_Verbose;

    const std::string& file = commandLine.m_File;
    // Dumping is tested first, so it wins over -p and -c when they are given together.
    if (commandLine.m_Dump)
    {
        if (commandLine.m_Last)
            std::cout << "The -l argument has no effect when dumping" << std::endl;
        return DumpFlashToFile(programmer, file);
    }
    // The pair has to be tested before the single switches, or -p -c would only program and never
    // compare.
    if (commandLine.m_Program && commandLine.m_Compare)
        return UpdateFlashFromFile(programmer, file, commandLine.m_Last);
    if (commandLine.m_Program)
        return FlashFromFile(programmer, file, commandLine.m_Last);
    if (commandLine.m_Compare)
        return VerifyFlashAgainstFile(programmer, file, commandLine.m_Last);
    std::cerr << "Invalid combination of -p/-c/-d arguments" << std::flush;
    return kExitInvalidCombination;
}

} // namespace

int RunFlashTool(int argc, const char* const argv[])
{
    try
    {
        return RunChosenOperation(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "EXCEPTION: " << e.what() << std::endl;
        return kExitException;
    }
}

} // namespace VeltraneKsm7100
