#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ksm7100Fuzz
{

// The simulated instrument a fuzz target runs on. Every target calls Install from
// LLVMFuzzerInitialize, before anything touches the platform: KSM7100_SIMULATION names
// the run's directory (scripts/fuzz.sh sets it to a temporary one); when it is unset a
// fresh temporary directory is made and exported, so no log line or file of a run
// reaches the host's system paths.
class FuzzSandbox
{
public:
    static void Install();

    // Called after every input: once the log file has grown past a few MiB it is
    // emptied, so that a run of millions of inputs keeps a bounded directory. Only
    // every 4096th call looks at the file.
    static void BoundLog();
};

// The largest single allocation made while a watch is on, for the checks that a reader
// reserves nothing beyond what its input can back. Install (from
// LLVMFuzzerInitialize) hooks the sanitizer's allocator; Start begins a watch and
// Stop ends it with the largest size allocated since Start.
class AllocationWatch
{
public:
    static void Install();
    static void Start();
    static std::size_t Stop();
};

// Stops the run with a message when a property of the code under test does not hold;
// libFuzzer then keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

} // namespace Ksm7100Fuzz
