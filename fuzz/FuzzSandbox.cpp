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
    if (existing == nullptr || *existing == '\0')
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ksm7100-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            Fail("cannot create a temporary directory for the simulated instrument");
        // A frame with the clock module and empty slots: a reset or self-test of the
        // front-end modules paces relays and calibrates delays for seconds, far beyond
        // the time one input may take.
        if (std::FILE* description = std::fopen((pattern + "/instrument.json").c_str(), "w"))
        {
            std::fputs("{\"slots\": [null, null, null, null, null, null, null]}\n", description);
            std::fclose(description);
        }
        ::setenv("KSM7100_SIMULATION", pattern.c_str(), 1);
        std::fprintf(stderr, "KSM7100_SIMULATION=%s\n", pattern.c_str());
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
