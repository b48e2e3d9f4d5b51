#include "FuzzSandbox.h"

#include "Platform.h"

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

} // namespace

void FuzzSandbox::Install()
{
    const char* existing = std::getenv("KSM7100_SIMULATION");
    std::string directory = existing == nullptr ? "" : existing;
    if (directory.empty())
    {
        directory = (std::filesystem::temp_directory_path() / "ksm7100-fuzz-XXXXXX").string();
        if (::mkdtemp(directory.data()) == nullptr)
            Fail("cannot create a temporary directory for the simulated instrument");
        ::setenv("KSM7100_SIMULATION", directory.c_str(), 1);
        std::fprintf(stderr, "KSM7100_SIMULATION=%s\n", directory.c_str());
    }
    // Without a description of its own, a frame with the clock module and empty slots: a
    // reset or self-test of the front-end modules paces relays and calibrates delays for
    // seconds, far beyond the time one input may take.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    const std::string description = directory + "/instrument.json";
    if (!std::filesystem::exists(description, error))
        if (std::FILE* file = std::fopen(description.c_str(), "w"))
        {
            std::fputs("{\"slots\": [null, null, null, null, null, null, null]}\n", file);
            std::fclose(file);
        }
    if (!VeltraneInstrument::Platform::Instance().IsSimulation())
        Fail("the fuzz target must run on the simulated instrument");
}

void FuzzSandbox::BoundLog()
{
    static unsigned calls = 0;
    if (++calls % 4096 != 0)
        return;
    static const std::string path = VeltraneInstrument::Platform::Instance().MapPath(kLogFile);
    std::error_code error;
    if (std::filesystem::file_size(path, error) > kLogLimit && !error)
        std::filesystem::resize_file(path, 0, error);
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "FUZZ PROPERTY FAILED: %s\n", what.c_str());
    std::abort();
}

} // namespace Ksm7100Fuzz
