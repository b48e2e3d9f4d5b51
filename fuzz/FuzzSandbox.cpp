/*
 * Readies the process for the simulated platform, keeps its log file small and records the largest
 * allocation between two calls. Install settles the directory in the environment before it chooses
 * the platform, through which BoundLog later maps the log's path. The allocation hook writes
 * static state that Start clears and Stop reads.
 */
#include "FuzzSandbox.h"

#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Ksm7100Fuzz
{

namespace
{

// The logger's file as long as nothing switches it.
constexpr const char* kLogFile = "/tmp/firmware.log";
constexpr std::uintmax_t kLogLimit = 8u << 20;

bool s_Watching = false;
std::size_t s_Largest = 0;

void MallocHook(const volatile void*, std::size_t size)
{
    if (s_Watching)
        s_Largest = std::max(s_Largest, size);
}

void FreeHook(const volatile void*) {}

} // namespace

void FuzzSandbox::Install()
{
    const char* existing = std::getenv("KSM7100_SIMULATION");
    // A variable set to an empty string counts as unset.
    std::string directory = existing == nullptr ? "" : existing;
    if (directory.empty())
    {
        // mkdtemp overwrites the six X's in this string's own buffer, so afterwards it holds the
        // real name to export.
        directory = (std::filesystem::temp_directory_path() / "ksm7100-fuzz-XXXXXX").string();
        if (::mkdtemp(directory.data()) == nullptr)
            Fail("cannot create a temporary directory for the simulated instrument");
        ::setenv("KSM7100_SIMULATION", directory.c_str(), 1);
        std::fprintf(stderr, "KSM7100_SIMULATION=%s\n", directory.c_str());
    }
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    if (!VeltraneInstrument::Platform::Instance().IsSimulation())
        Fail("the fuzz target must run on the simulated instrument");
}

void FuzzSandbox::BoundLog()
{
    static unsigned calls = 0;
    if (++calls % 4096 != 0)
        return;
    static const std::string path = VeltraneInstrument::Platform::Instance().MapPath(kLogFile);
    // On failure file_size returns the largest uintmax_t, which passes the limit test; the check
    // of error after it keeps a missing file from being resized.
    std::error_code error;
    if (std::filesystem::file_size(path, error) > kLogLimit && !error)
        std::filesystem::resize_file(path, 0, error);
}

void AllocationWatch::Install()
{
    __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}

void AllocationWatch::Start()
{
    s_Largest = 0;
    s_Watching = true;
}

std::size_t AllocationWatch::Stop()
{
    s_Watching = false;
    return s_Largest;
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "FUZZ PROPERTY FAILED: %s\n", what.c_str());
    std::abort();
}

} // namespace Ksm7100Fuzz
