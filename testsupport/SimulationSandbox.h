#pragma once

#include <string>

namespace Ksm7100Test
{

// The simulated instrument's directory of the running test process.
class SimulationSandbox
{
public:
    // Creates a temporary directory, exports it as KSM7100_SIMULATION, chooses the
    // simulated instrument as the platform of the process and removes the directory
    // when the process ends (unless KSM7100_KEEP_SANDBOX is set).
    static void InstallForProcess();

    // The directory, "<sandbox>".
    static const std::string& Root();

    // A fresh empty directory below the system temporary directory for one test.
    static std::string MakeTemporaryDirectory();
};

} // namespace Ksm7100Test
