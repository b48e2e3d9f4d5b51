#pragma once

#include "testsupport/WorldMount.h"

#include <string>
#include <vector>

namespace Ksm7100FlashTest
{

// One run of a program as a user starts it from the shell: its arguments, the
// simulated instrument it works on (KSM7100_SIMULATION), what it wrote to standard
// output and standard error, and its exit status.
struct ProgramRun
{
    int m_ExitStatus = -1;
    std::string m_Out;
    std::string m_Err;

    // Runs the program with the arguments and waits for it to end. The outputs are
    // collected in files of the scratch directory. The program finds the simulated
    // instrument's directory on the file system given (seen by it alone).
    static ProgramRun Start(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& simulationDirectory, const std::string& scratchDirectory,
                            Ksm7100Test::WorldFileSystem fileSystem = Ksm7100Test::WorldFileSystem::AsItIs);
};

} // namespace Ksm7100FlashTest
