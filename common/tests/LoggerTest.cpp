/*
 * Checks the logger's line format, its switch between files and its behaviour under suppression,
 * failure and many threads. Most tests log through the static Logger functions and read the file
 * back through the fixture's m_Log, whose Messages are the lines without their time stamp. The log
 * path and the suppression depth are shared by the whole process, so a test that changes them and
 * goes on logging puts them back first.
 */
#include "Logger.h"
#include "platform/Platform.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

using namespace VeltraneInstrument;
using Ksm7100Test::LogFileReader;

namespace
{

using LoggerTest = Ksm7100Test::LoggedTest;

} // namespace

TEST_F(LoggerTest, ALineIsTheTimeStampThePrefixAndTheValuesInDefaultFormat)
{
    // Doubles take the stream's default six significant digits, so 150000000.0 appears as 1.5e+08,
    // and true appears as 1.
    Logger::Warning("Expected a clock frequency of ", 150000000.0, ", but measured ", 149000000.0);
    Logger::Debug("half ", 0.5, " signed ", -3, " unsigned ", 42u, " flag ", true);
    const std::vector<std::string> lines = m_Log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[ *[0-9]+\.[0-9]{3}\] WARNING: .*)"))) << lines[0];
    // The bracket and six places for the seconds put the dot at index 7 or later.
    EXPECT_GE(lines[0].find('.'), 7u) << lines[0];
    EXPECT_EQ(m_Log.Messages(), (std::vector<std::string> {
                                    "WARNING: Expected a clock frequency of 1.5e+08, but measured 1.49e+08",
                                    "DEBUG: half 0.5 signed -3 unsigned 42 flag 1",
                                }));
    const std::string content = m_Log.Content();
    // Looks at the raw content, because splitting into lines would hide a carriage return or a
    // missing last newline.
    EXPECT_EQ(content.find('\r'), std::string::npos);
    EXPECT_EQ(content.back(), '\n');
}

TEST_F(LoggerTest, EveryLevelHasItsPrefix)
{
    Logger::Debug("d");
    Logger::Info("i");
    Logger::Warning("w");
    Logger::Error("e");
    Logger::Exception("x");
    // Two values are joined without a separator.
    Logger::Critical("c", "c");
    EXPECT_EQ(m_Log.Messages(), (std::vector<std::string> {"DEBUG: d", "INFO: i", "WARNING: w", "ERROR: e",
                                                           "EXCEPTION: x", "CRITICAL: cc"}));
}

TEST(LoggerTimestamp, SecondsAreBlankFilledToSixAndMillisecondsZeroFilledToThree)
{
    // The padding is a minimum width: 83042 ms is 83 s and 042 ms, while 1000000000 ms needs seven
    // digits and widens the field. The last case is the largest 32-bit value.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "[     0.000] "},
        {5007, "[     5.007] "},
        {83042, "[    83.042] "},
        {999999999, "[999999.999] "},
        {1000000000, "[1000000.000] "},
        {4294967295u, "[4294967.295] "},
    };
    for (const auto& [milliseconds, expected] : cases)
    {
        char buffer[Logger::kTimestampCapacity];
        EXPECT_EQ(std::string(buffer, Logger::FormatTimestamp(milliseconds, buffer)), expected);
    }
    EXPECT_TRUE(std::regex_match(Logger::Timestamp(), std::regex(R"(\[ *[0-9]+\.[0-9]{3}\] )")));
}

TEST_F(LoggerTest, TheFileIsAppendedToAndASwitchSendsLaterLinesToTheNewFile)
{
    // The temporary stream closes at the end of the statement, so the old line is in the file
    // before the logger appends.
    std::ofstream(m_Log.FilePath()) << "old content\n";
    Logger::Info("first");
    {
        // Making a second reader points the log at that reader's own file.
        const LogFileReader other("LoggerTestOther");
        Logger::Info("second");
        EXPECT_EQ(other.Messages(), std::vector<std::string> {"INFO: second"});
    }
    // SetLogFilePath takes the system path; FilePath is the one the test opens itself.
    SetLogFilePath(m_Log.SystemPath());
    Logger::Info("third");
    EXPECT_EQ(m_Log.Messages(), (std::vector<std::string> {"old content", "INFO: first", "INFO: third"}));
}

TEST(LoggerDefault, TheFirstStatementCreatesTheTemporaryFirmwareLog)
{
    const std::string path = Platform::Instance().MapPath("/tmp/firmware.log");
    // Removed first, so the line read below must come from a file made by this statement.
    std::filesystem::remove(path);
    Logger::Info("default");
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Cuts off the time stamp, which ends with "] ".
    EXPECT_EQ(line.substr(line.find("] ") + 2), "INFO: default");
}

TEST_F(LoggerTest, WhileSuppressedNoThreadWritesAndTheFileIsNotOpened)
{
    ++Logger::s_SuppressionDepth;
    Logger::Error("dropped");
    // The depth holds for other threads too; the join makes sure the attempt is over before the
    // file is read.
    std::thread([] { Logger::Error("dropped too"); }).join();
    EXPECT_TRUE(m_Log.Lines().empty());
    // Only the signal handlers' descriptor, where crash diagnostics were prepared, makes the file.
    if (Logger::SignalSafeDescriptor() < 0)
    {
        EXPECT_FALSE(std::filesystem::exists(m_Log.FilePath()));
    }
    // Debug counts as disabled while the log is suppressed.
    EXPECT_FALSE(Logger::IsDebugEnabled());
    --Logger::s_SuppressionDepth;
    Logger::Error("written");
    EXPECT_EQ(m_Log.Messages(), std::vector<std::string> {"ERROR: written"});
}

TEST_F(LoggerTest, ANullTextEndsItsLineAndTheNextLineIsComplete)
{
    const char* missing = nullptr;
    // The pieces from the null on are lost, yet the line still gets its end, and the failure does
    // not carry over to the next statement.
    Logger::Info("before ", missing, " after");
    Logger::Info("next ", 1);
    EXPECT_EQ(m_Log.Messages(), (std::vector<std::string> {"INFO: before ", "INFO: next 1"}));
}

TEST_F(LoggerTest, AMissingDirectoryThrowsOnEveryStatement)
{
    SetLogFilePath("/no/such/directory/firmware.log");
    // The second attempt shows that a failed open is tried again and fails again, not passed over
    // in silence.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            Logger::Info("lost");
            FAIL() << "nothing thrown";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Logger cannot open file stream");
        }
    }
    // A usable path is enough to make the logger work again.
    SetLogFilePath(m_Log.SystemPath());
    Logger::Info("back");
    EXPECT_EQ(m_Log.Messages(), std::vector<std::string> {"INFO: back"});
}

// A log in a folder others can write to is never written through a planted link.
TEST_F(LoggerTest, ALinkInPlaceOfTheLogIsNotWrittenThrough)
{
    const std::string victim = Platform::Instance().MapPath("/tmp/victim");
    // Closed at once, so "keep" is on disk before the logger runs.
    std::ofstream(victim) << "keep";
    const std::string link = Platform::Instance().MapPath("/tmp/linked.log");
    // Removes a link left by an earlier run, not its target; create_symlink fails on an existing
    // name.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(victim, link);
    SetLogFilePath("/tmp/linked.log");
    // The logger refuses to open the link and reports it like any other failed open.
    EXPECT_THROW(Logger::Info("redirected"), std::runtime_error);
    SetLogFilePath(m_Log.SystemPath());
    std::ifstream file(victim);
    // Reads the whole file, blanks included, to show that nothing was added or cut.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep");
}

TEST_F(LoggerTest, LinesOfManyThreadsNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    // The number is captured by value, because the loop variable changes while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Logger::Debug("thread ", t, " line ", i, " end");
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> messages = m_Log.Messages();
    // 8 threads with 200 lines each make 1600; the count finds lost or split lines, the pattern
    // below finds mixed ones.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
    // One digit is enough for the threads 0 to 7, and regex_match must cover the whole message.
    const std::regex whole(R"(DEBUG: thread [0-9] line [0-9]+ end)");
    for (const std::string& message : messages)
        ASSERT_TRUE(std::regex_match(message, whole)) << message;
}

TEST_F(LoggerTest, TheNamedShapesWriteTheirPiecesInOrder)
{
    // These functions fix the order of text and number in their parameters, and the expected lines
    // show that no blank is added between the pieces.
    Logger::DebugWithNumber("Connection ", 7, ": closed");
    Logger::DebugTrailingNumber("Source ", -2);
    Logger::DebugWithNumbers("read ", 3u, " of ", 4u, " bytes");
    Logger::InfoWithValue("Serial number: ", "KSM123");
    // Takes two texts ahead of the number, which are joined directly.
    Logger::WarningWithNumber("Could not load cal table", " of module in slot ", 3, ", using default cal data");
    Logger::WarningWithNumbers("Found an unsupported front-end module with PRID=", 1, ", HWID=", 2, ", CWID=", 3);
    Logger::WarningWithValues("Expected ", 1.5e8, ", measured ", 1.49e8);
    EXPECT_EQ(m_Log.Messages(),
              (std::vector<std::string> {
                  "DEBUG: Connection 7: closed",
                  "DEBUG: Source -2",
                  "DEBUG: read 3 of 4 bytes",
                  "INFO: Serial number: KSM123",
                  "WARNING: Could not load cal table of module in slot 3, using default cal data",
                  "WARNING: Found an unsupported front-end module with PRID=1, HWID=2, CWID=3",
                  "WARNING: Expected 1.5e+08, measured 1.49e+08",
              }));
}

TEST_F(LoggerTest, ASignalHandlerLineHasTheLoggersFormatAndFollowsTheFileSwitch)
{
    // Comes before the first signal handler line, which writes through the descriptor prepared
    // here.
    Logger::PrepareSignalSafeLogging();
    Logger::WriteLineFromSignalHandler(Logger::Level::Info, "SIGTERM received, exiting");
    Logger::Info("between");
    // The switch happens after the preparation, so the next handler line shows that the descriptor
    // follows to the new file.
    const LogFileReader other("LoggerTestSignalOther");
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, "SIGSEGV received, exiting with backtrace");
    ++Logger::s_SuppressionDepth;
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, "dropped");
    --Logger::s_SuppressionDepth;
    // A text of 600 characters has to arrive whole. The temporary string lives until the end of
    // the statement, so its pointer stays valid for the call.
    Logger::WriteLineFromSignalHandler(Logger::Level::Info, std::string(600, 'x').c_str());
    EXPECT_EQ(m_Log.Messages(), (std::vector<std::string> {"INFO: SIGTERM received, exiting", "INFO: between"}));
    EXPECT_EQ(other.Messages(), (std::vector<std::string> {"CRITICAL: SIGSEGV received, exiting with backtrace",
                                                           "INFO: " + std::string(600, 'x')}));
    EXPECT_TRUE(std::regex_match(other.Lines().front(), std::regex(R"(\[ *[0-9]+\.[0-9]{3}\] CRITICAL: .*)")));
}
