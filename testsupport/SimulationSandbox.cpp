/*
 * Gives the process a simulated instrument in a temporary directory, whose path is kept in
 * RootStorage for the exit handler and for Root.
 */
#include "SimulationSandbox.h"

#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace Ksm7100Test
{

namespace
{

std::string& RootStorage()
{
    // Made on the first call, which InstallForProcess makes before it registers RemoveSandbox, so
    // the string still exists when the exit handler runs.
    static std::string root;
    return root;
}

void RemoveSandbox()
{
    if (std::getenv("KSM7100_KEEP_SANDBOX") == nullptr && !RootStorage().empty())
    {
        // The overload with an error code reports a failed removal without throwing out of the
        // exit handler.
        std::error_code ignored;
        std::filesystem::remove_all(RootStorage(), ignored);
    }
}

} // namespace

std::string SimulationSandbox::MakeTemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ksm7100-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

void SimulationSandbox::InstallForProcess()
{
    RootStorage() = MakeTemporaryDirectory() + "/instrument";
    ::setenv("KSM7100_SIMULATION", RootStorage().c_str(), 1);
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    std::atexit(RemoveSandbox);
}

const std::string& SimulationSandbox::Root()
{
    return RootStorage();
}

} // namespace Ksm7100Test
