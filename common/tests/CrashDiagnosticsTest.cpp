/*
 * Checks the backtrace and memory lines as they land in the log, and the formatting and parsing of
 * the figures. The log tests read the lines back through the fixture's m_Log, while the format
 * tests work on plain buffers and strings. Helpers build a stack of known depth, pick out the
 * frames between the markers and handle a real SIGSEGV in a child process.
 */
#include "CrashDiagnostics.h"
#include "Logger.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <unistd.h>
#include <regex>
#include <sstream>

using namespace VeltraneInstrument;
using CrashDiagnosticsTest = Ksm7100Test::LoggedTest;

namespace
{

std::string Kilobytes(std::uint64_t bytes)
{
    char buffer[32];
    // The returned length bounds the string, so the buffer needs no terminator.
    return std::string(buffer, FormatKilobytes(bytes, buffer));
}

std::string StreamDefault(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Recurses to the depth, then logs the backtrace; the volatile read after the call
// keeps every level a frame of its own.
__attribute__((noinline)) int LogBacktraceAtDepth(int depth)
{
    // A start depth of n puts n + 1 frames of this function on the stack.
    if (depth == 0)
    {
        LogBacktrace();
        return 0;
    }
    volatile int level = depth;
    const int below = LogBacktraceAtDepth(depth - 1);
    return below + level;
}

std::vector<std::string> FramesBetweenMarkers(const std::vector<std::string>& messages)
{
    std::vector<std::string> frames;
    bool inside = false;
    for (const std::string& message : messages)
    {
        if (message == "CRITICAL: --- begin of backtrace ---")
            inside = true;
        else if (message == "CRITICAL: --- end of backtrace ---")
            inside = false;
        else if (inside)
            frames.push_back(message);
    }
    return frames;
}

// A fatal-signal handler as the firmware's: its own line, the backtrace, the memory
// usage, then the exit status.
void HandleSegmentationFault(int)
{
    // The handler ends through _exit, which runs no exit handlers or destructors; status 111 shows
    // that it got to its end.
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, "SIGSEGV received, exiting with backtrace");
    LogBacktrace();
    LogMemoryUsage();
    ::_exit(111);
}

} // namespace

TEST_F(CrashDiagnosticsTest, AFatalSignalHandlerWritesItsLinesInOrder)
{
    // Logged ahead of the crash, to show that the crash lines are appended to the same file.
    Logger::Info("before");
    // The statement runs in a child process, so this one survives to read the log. A signal left
    // to its default action would end the child by the signal, not with an exit status.
    EXPECT_EXIT(
        {
            PrepareCrashDiagnostics();
            struct sigaction action {};
            action.sa_handler = HandleSegmentationFault;
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGSEGV, &action, nullptr);
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(111), "");
    const std::vector<std::string> messages = m_Log.Messages();
    // The earlier line, the signal line, two markers and the memory line make five; the indices
    // below rely on it.
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[0], "INFO: before");
    EXPECT_EQ(messages[1], "CRITICAL: SIGSEGV received, exiting with backtrace");
    EXPECT_EQ(messages[2], "CRITICAL: --- begin of backtrace ---");
    // The number of frames varies, so the last lines are counted from the end.
    EXPECT_EQ(messages[messages.size() - 2], "CRITICAL: --- end of backtrace ---");
    // A match of rfind at position 0 is a prefix test, since the figures differ from run to run.
    EXPECT_EQ(messages.back().rfind("CRITICAL: Virtual memory usage: ", 0), 0u) << messages.back();
    EXPECT_GE(FramesBetweenMarkers(messages).size(), 2u);
}

TEST_F(CrashDiagnosticsTest, TheBacktraceIsFramedByItsMarkersInTheLoggersFormat)
{
    PrepareCrashDiagnostics();
    LogBacktraceAtDepth(3);
    const std::vector<std::string> messages = m_Log.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "CRITICAL: --- begin of backtrace ---");
    EXPECT_EQ(messages.back(), "CRITICAL: --- end of backtrace ---");
    const std::vector<std::string> frames = FramesBetweenMarkers(messages);
    // Depth 3 leaves the calls for 3, 2, 1 and 0 on the stack.
    EXPECT_GE(frames.size(), 4u);
    for (const std::string& frame : frames)
        EXPECT_EQ(frame.rfind("CRITICAL: ", 0), 0u) << frame;
    for (const std::string& line : m_Log.Lines())
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[ *[0-9]+\.[0-9]{3}\] CRITICAL: .*)"))) << line;
}

TEST_F(CrashDiagnosticsTest, ADeepStackGivesAHundredFrames)
{
    // The recursion alone makes 151 frames, so exactly 100 shows the cap.
    LogBacktraceAtDepth(150);
    EXPECT_EQ(FramesBetweenMarkers(m_Log.Messages()).size(), 100u);
}

TEST_F(CrashDiagnosticsTest, TheMemoryLineReportsBothSizesInKilobytes)
{
    LogMemoryUsage();
    const std::vector<std::string> messages = m_Log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    std::smatch figures;
    // The pattern admits "e" and "+", because large figures are written with an exponent.
    ASSERT_TRUE(std::regex_match(messages[0], figures,
                                 std::regex(R"(CRITICAL: Virtual memory usage: ([0-9.e+]+); resident set size: ([0-9.e+]+))")))
        << messages[0];
    EXPECT_GT(std::stod(figures[1]), 0.0);
    EXPECT_GT(std::stod(figures[2]), 0.0);
}

TEST_F(CrashDiagnosticsTest, WhileSuppressedNothingIsWritten)
{
    // The counter is shared by the whole process and must be put back, or later tests would log
    // nothing.
    ++Logger::s_SuppressionDepth;
    LogBacktrace();
    LogMemoryUsage();
    --Logger::s_SuppressionDepth;
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST(CrashDiagnosticsFormat, TheFiguresAreWrittenAsAStreamWritesADouble)
{
    char line[kMemoryUsageCapacity];
    // 1048576 / 1024 gives 1024, and 25 pages of 4096 bytes are 102400 bytes, hence 100.
    const std::string text(line, FormatMemoryUsage({1048576, 25}, 4096, line));
    EXPECT_EQ(text, "Virtual memory usage: 1024; resident set size: 100");
    EXPECT_EQ(Kilobytes(1073741824), "1.04858e+06");
    EXPECT_EQ(Kilobytes(512), "0.5");
    EXPECT_EQ(Kilobytes(0), "0");
    // The exact value 0.0009765625 is a tie at six significant digits and goes to the even digit.
    EXPECT_EQ(Kilobytes(1), "0.000976562");
    // A sanitizer build's address space of about 20 TiB does not fit 32 bits.
    EXPECT_EQ(Kilobytes(std::uint64_t {22} << 40), "2.36223e+10");

    // A fixed seed gives the same samples on each run.
    std::mt19937_64 random(7100);
    // Picked around the rounding edges: 999999 * 1024 + 512 is 999999.5 kilobytes, a tie at six
    // digits, and one byte more lies just above it.
    std::vector<std::uint64_t> samples = {1023, 1024, 1025, 1023999 * 1024, 1024000000, 999999 * 1024 + 512,
                                          999999 * 1024 + 513, 1234565 * 1024, 1234575 * 1024, 102};
    for (int i = 0; i < 3000; ++i)
        samples.push_back(random() >> (11 + i % 50));
    for (const std::uint64_t bytes : samples)
        ASSERT_EQ(Kilobytes(bytes), StreamDefault(static_cast<double>(bytes) / 1024)) << bytes;
}

TEST(CrashDiagnosticsFormat, TheStatLineIsReadDefensively)
{
    // The 22 words before the virtual size; the resident page count is word 24.
    const std::string words22 = "1 (ksm7100fw) S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 100 ";
    const struct
    {
        std::string text;
        std::uint64_t virtualBytes, residentPages;
    } cases[] = {
        {words22 + "8589934592 25 18446744073709551615\n", 8589934592u, 25},
        {words22 + "4096", 0, 0},
        {"", 0, 0},
        {words22 + "x 25 0", 0, 0},
        // A command name with a blank shifts the fields that follow it.
        {"1 (ksm fw) S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 100 7 8192 25", 100, 7},
    };
    // Both sizes stay 0 when either is missing or unreadable. In the last case the extra word
    // makes 100 the 23rd and 7 the 24th.
    for (const auto& c : cases)
    {
        const ProcessMemory memory = ParseProcessStat(c.text.data(), c.text.size());
        EXPECT_EQ(memory.virtualBytes, c.virtualBytes) << c.text;
        EXPECT_EQ(memory.residentPages, c.residentPages) << c.text;
    }
}
