/*
 * Checks the error code, message and log line of the exception kinds. A table of throwing
 * functions drives the main test, and the fixture's m_Log shows which kinds write a line when they
 * are made. The other tests cover the default exception, the busy kind caught as its base, an
 * empty message, a suppressed log and a log file that cannot be opened.
 */
#include "Exceptions.h"
#include "Logger.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace VeltraneInstrument;
using Ksm7100Test::LogFileReader;

namespace
{

using ExceptionTest = Ksm7100Test::LoggedTest;

// One row of the table. The function throws the concrete type itself, so the loop can treat the
// kinds alike; `logs` tells whether making one writes a line.
struct Kind
{
    const char* name;
    std::function<void()> raise;
    int code;
    bool logs;
};

} // namespace

TEST_F(ExceptionTest, ADefaultInstrumentExceptionIsAnUnknownErrorWithCodeOne)
{
    const InstrumentException exception;
    EXPECT_EQ(exception.GetErrorCode(), 1);
    EXPECT_EQ(exception.GetMessage(), "Unknown error");
    EXPECT_STREQ(exception.what(), "Unknown error");
}

TEST_F(ExceptionTest, EachKindCarriesItsCodeAndMessageAndOnlySomeLogWhenMade)
{
    const Kind kinds[] = {
        {"InvalidOperation", [] { throw InvalidOperationException("m"); }, 3000, false},
        {"ArgumentOutOfRange", [] { throw ArgumentOutOfRangeException("m"); }, 4000, false},
        {"FileIo", [] { throw FileIoException("m"); }, 5000, true},
        {"Hardware", [] { throw HardwareException("m"); }, 6000, true},
        {"HardwareBusy", [] { throw HardwareBusyException("m"); }, 6000, true},
        {"InternalCode", [] { throw InternalCodeException("m"); }, 7000, true},
        {"OperationFailed", [] { throw OperationFailedException("m"); }, 8000, false},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        // The log grows over the loop, so each kind is judged by the difference.
        const std::size_t linesBefore = m_Log.Lines().size();
        try
        {
            kind.raise();
            FAIL() << "nothing thrown";
        }
        catch (const std::exception& caught)
        {
            // Caught as std::exception and cast down, which yields null for a type outside the
            // InstrumentException family; the assertion stops before it is used.
            const auto* exception = dynamic_cast<const InstrumentException*>(&caught);
            ASSERT_NE(exception, nullptr);
            EXPECT_EQ(exception->GetErrorCode(), kind.code);
            EXPECT_EQ(exception->GetMessage(), "m");
            EXPECT_STREQ(caught.what(), "m");
        }
        const std::vector<std::string> messages = m_Log.Messages();
        ASSERT_EQ(messages.size(), linesBefore + (kind.logs ? 1 : 0));
        if (kind.logs)
        {
            EXPECT_EQ(messages.back(), "EXCEPTION: m");
        }
    }
}

TEST_F(ExceptionTest, ABusyExceptionIsAHardwareExceptionAndLogsOneLine)
{
    try
    {
        throw HardwareBusyException("FPGA interface reports that it is busy");
    }
    catch (const HardwareException& exception)
    {
        EXPECT_EQ(exception.GetErrorCode(), 6000);
        EXPECT_EQ(exception.GetMessage(), "FPGA interface reports that it is busy");
    }
    // Exactly one line, although both the busy class and its base are constructed.
    EXPECT_EQ(m_Log.Messages(), std::vector<std::string> {"EXCEPTION: FPGA interface reports that it is busy"});
}

TEST_F(ExceptionTest, AnEmptyMessageStaysEmptyAndLogsAnEmptyLine)
{
    // Made but not thrown, so the line comes from the construction.
    const HardwareException exception("");
    EXPECT_EQ(exception.GetMessage(), "");
    EXPECT_EQ(m_Log.Messages(), std::vector<std::string> {"EXCEPTION: "});
}

TEST_F(ExceptionTest, WhileTheLogIsSuppressedALoggingExceptionIsMadeWithoutItsLine)
{
    ++Logger::s_SuppressionDepth;
    EXPECT_THROW(throw HardwareException("quiet"), HardwareException);
    // Reached because EXPECT_THROW catches the exception; the shared counter must be back at its
    // old value.
    --Logger::s_SuppressionDepth;
    EXPECT_TRUE(m_Log.Lines().empty());
}

TEST_F(ExceptionTest, ALogFileThatCannotBeOpenedTurnsALoggingExceptionIntoTheLoggersError)
{
    SetLogFilePath("/no/such/directory/firmware.log");
    try
    {
        // The logger throws while the exception object is still being made, so its error leaves
        // here in place of the InternalCodeException.
        throw InternalCodeException("lost");
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Logger cannot open file stream");
    }
    catch (...)
    {
        FAIL() << "the logger's error was expected";
    }
    // This kind writes no line, so the unusable path does not matter to it.
    EXPECT_THROW(throw OperationFailedException("not logged"), OperationFailedException);
}
