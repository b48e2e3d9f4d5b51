#pragma once

#include <cstddef>
#include <cstdint>

namespace VeltraneInstrument
{

// The post-mortem record that the fatal-signal handlers write into the log: the call
// stack and the memory usage. Every line has the logger's format with the prefix
// "CRITICAL: " and is dropped while the logger's suppression depth is above zero. The
// functions are safe in a signal handler once PrepareCrashDiagnostics has run: they
// take no lock, allocate nothing and write each line with one write() on the logger's
// signal-safe descriptor (Logger::WriteLineFromSignalHandler writes a handler's own
// lines the same way).

// Opens the logger's signal-safe descriptor, reads the page size and primes the stack
// capture (whose first use allocates). Call once at start-up, before the signal
// handlers are installed.
void PrepareCrashDiagnostics();

// "--- begin of backtrace ---", one line per frame of the calling thread (at most 100,
// innermost first, each the system's symbolic text of the frame), "--- end of
// backtrace ---".
void LogBacktrace();

// "Virtual memory usage: " + virtual size in kB + "; resident set size: " + resident
// set in kB, read from /proc/self/stat; zeros when it cannot be read.
void LogMemoryUsage();

// The two figures of /proc/self/stat that LogMemoryUsage reports: field 23 (virtual
// size in bytes) and field 24 (resident set in pages), counting words split at
// whitespace; both zero when the text does not hold them.
struct ProcessMemory
{
    std::uint64_t virtualBytes = 0;
    std::uint64_t residentPages = 0;
};
ProcessMemory ParseProcessStat(const char* text, std::size_t length);

// The memory-usage line's text for the figures, written into buffer (at least
// kMemoryUsageCapacity bytes, not terminated); returns its length. Both numbers are
// written as a standard stream writes a double by default (six significant digits).
constexpr std::size_t kMemoryUsageCapacity = 96;
std::size_t FormatMemoryUsage(const ProcessMemory& memory, long pageSize, char* buffer);

// bytes / 1024 as a standard stream writes that double by default ("1024",
// "1.04858e+06", "0.5"), into buffer (at least 32 bytes); returns the length.
std::size_t FormatKilobytes(std::uint64_t bytes, char* buffer);

} // namespace VeltraneInstrument
