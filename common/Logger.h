#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace VeltraneInstrument
{

// The diagnostic log: one line per statement in one file, from any thread,
//   "[" seconds (width 6) "." milliseconds (3 digits) "] " level prefix, values, line feed,
// flushed at once. The file ("/tmp/firmware.log" unless SetLogFilePath names another)
// is opened lazily by the first statement and always appended to; a file that cannot
// be opened makes the statement throw std::runtime_error "Logger cannot open file stream"
// (with a nested exception that names the file and the reason).
// There is no level threshold: every statement is written unless the suppression depth
// is above zero.
namespace Logger
{

enum class Level
{
    Debug,
    Info,
    Warning,
    Error,
    Exception,
    Critical,
};

// "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "EXCEPTION: " or "CRITICAL: ".
const char* LevelPrefix(Level level);

// While above zero every statement of every thread is dropped (raise it by one before
// and lower it by one after a section whose log output is to be dropped).
inline std::atomic<int> s_SuppressionDepth {0};

// Writes one line at the level: the values are streamed with default formatting.
void WriteLine(Level level, void (*appendValues)(std::ostream&, const void*), const void* values);

template <typename Values>
void AppendValues(std::ostream& line, const void* values)
{
    std::apply([&line](const auto&... value) { (line << ... << value); }, *static_cast<const Values*>(values));
}

template <typename... Values>
void Write(Level level, const Values&... values)
{
    const auto tuple = std::forward_as_tuple(values...);
    WriteLine(level, &AppendValues<decltype(tuple)>, &tuple);
}

template <typename... Values> void Debug(const Values&... values) { Write(Level::Debug, values...); }
template <typename... Values> void Info(const Values&... values) { Write(Level::Info, values...); }
template <typename... Values> void Warning(const Values&... values) { Write(Level::Warning, values...); }
template <typename... Values> void Error(const Values&... values) { Write(Level::Error, values...); }
template <typename... Values> void Exception(const Values&... values) { Write(Level::Exception, values...); }
template <typename... Values> void Critical(const Values&... values) { Write(Level::Critical, values...); }

// Named shapes of the statements above.
inline void DebugWithNumber(const std::string& text1, long long number, const std::string& text2)
{
    Debug(text1, number, text2);
}
inline void DebugTrailingNumber(const std::string& text, long long number) { Debug(text, number); }
inline void DebugWithNumbers(const std::string& text1, unsigned long long number1, const std::string& text2,
                             unsigned long long number2, const std::string& text3)
{
    Debug(text1, number1, text2, number2, text3);
}
inline void InfoWithValue(const std::string& prefix, const std::string& value) { Info(prefix, value); }
inline void WarningWithNumber(const std::string& text1, const std::string& text2, long long number,
                              const std::string& text3)
{
    Warning(text1, text2, number, text3);
}
inline void WarningWithNumbers(const std::string& text1, long long number1, const std::string& text2,
                               long long number2, const std::string& text3, long long number3)
{
    Warning(text1, number1, text2, number2, text3, number3);
}
inline void WarningWithValues(const std::string& text1, double value1, const std::string& text2, double value2)
{
    Warning(text1, value1, text2, value2);
}

// Whether a DEBUG statement made now would be written (there is no level threshold;
// only the suppression depth holds lines back).
inline bool IsDebugEnabled() { return s_SuppressionDepth.load() == 0; }

// "[" + S + "." + M + "] " for the present moment of the monotonic clock.
std::string Timestamp();

// The time stamp for a millisecond count, written into buffer (at least
// kTimestampCapacity bytes, not terminated); returns its length. Safe in a signal
// handler.
constexpr std::size_t kTimestampCapacity = 16;
std::size_t FormatTimestamp(std::uint32_t milliseconds, char* buffer);

// The monotonic clock in whole milliseconds, kept in 32 bits (it wraps after about
// 49.7 days). Safe in a signal handler.
std::uint32_t MonotonicMilliseconds();

// For signal handlers, which may take no lock and allocate nothing: a descriptor on the
// log file, opened by PrepareSignalSafeLogging (at start-up, before the handlers are
// installed) and moved along by every later SetLogFilePath.
void PrepareSignalSafeLogging();

// The descriptor, or -1 when it is not prepared or the log file could not be opened.
int SignalSafeDescriptor();

// "[ts] " + level prefix for the present moment, written into buffer (at least
// kLinePrefixCapacity bytes, not terminated); returns its length. Safe in a signal
// handler.
constexpr std::size_t kLinePrefixCapacity = 32;
std::size_t FormatLinePrefix(Level level, char* buffer);

// Writes "[ts] " + level prefix + text + line feed with one write() on the descriptor;
// dropped like every line while the suppression depth is above zero. Safe in a signal
// handler.
void WriteLineFromSignalHandler(Level level, const char* text);

} // namespace Logger

// Closes the current log file and makes the next statement open the given path.
void SetLogFilePath(const std::string& path);

} // namespace VeltraneInstrument
