/*
 * Throws exceptions into the firmware's two error wrappers, one for the main body and one for
 * service threads, and checks what each leaves behind in the log, on the panel, in the crash flag
 * file and in the exit status. The main wrapper is tested from a table: each row holds a callable
 * that throws and the results expected from it, and one parameterised test checks every row. The
 * crash flag file outlives a single test, so a test that checks it first writes "0" there. The
 * service thread tests run real threads, and the aborting case runs in a child process whose log
 * the parent reads afterwards.
 */
#include "FatalErrors.h"

#include "common/Exceptions.h"
#include "common/Logger.h"
#include "common/SystemUtilities.h"
#include "scpilib/ConnectionDroppedException.h"
#include "scpilib/ConnectionTimeoutException.h"
#include "scpilib/ScpiSyntaxErrorException.h"
#include "SignalHandlers.h"
#include "testsupport/LogFileReader.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneInstrument;

struct FatalException
{
    // Becomes the last part of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void()> raise;
    int code;
    // The expected log message without its "CRITICAL: " prefix, which the test adds.
    std::string line;
    int status;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const FatalException& value, std::ostream* stream)
{
    *stream << value.name;
}

const std::string kTerminate = ", application will terminate";

class FatalExceptionTest : public testing::TestWithParam<FatalException>
{
protected:
    LogFileReader m_Log {"fatal-exception"};

    static std::string Panel() { return ReadFile("/state/display.txt"); }
};

TEST_P(FatalExceptionTest, IsLoggedShownWithItsCodeAndSetsTheCrashFlag)
{
    // Starts from "0", so that a "1" read at the end can only have been written during the call
    // below.
    WriteFile("/dev/shm/ksm7100_crash", "0");
    EXPECT_EQ(VeltraneKsm7100::RunWithFatalErrorHandling(GetParam().raise), GetParam().status);

    const std::vector<std::string> messages = m_Log.Messages();
    // Searches the whole log instead of one position, so other messages around the expected one do
    // not matter.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "CRITICAL: " + GetParam().line), messages.end())
        << "CRITICAL: " + GetParam().line;
    // The first panel line is blank-padded to 16 characters and ends in a newline, hence the 17
    // compared. Code 1 gives "System Error 1", 14 characters and two blanks; code 12 gives 15
    // characters and one blank. Codes of up to three digits fit; a longer one would make the
    // unsigned subtraction wrap round.
    const std::string line0 = "System Error " + std::to_string(GetParam().code);
    EXPECT_EQ(Panel().substr(0, 17), line0 + std::string(16 - line0.size(), ' ') + "\n");
    EXPECT_EQ(ReadFile("/dev/shm/ksm7100_crash"), "1");
}

// Serves the exception types that can be built from a message alone; the others need a lambda of
// their own in the table.
template <typename Exception>
std::function<void()> Raise()
{
    return [] { throw Exception("what went wrong"); };
}

// Must match the text that Raise throws, since the log line ends with the exception's own message.
const std::string kWhat = ": what went wrong";

// The rows for bad_alloc and for the thrown int expect no message after kTerminate. The int is not
// derived from std::exception, and it is the one row with code 0 and status 2. std::runtime_error
// has no entry of its own among the named kinds and so shows the general case, code 12.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FatalExceptionTest,
    testing::Values(
        FatalException {"BadAlloc", [] { throw std::bad_alloc(); }, 1, "Out-of-memory exception" + kTerminate, 1},
        FatalException {"InternalCode", Raise<InternalCodeException>(), 2,
                        "Unhandled internal-code-exception" + kTerminate + kWhat, 1},
        FatalException {"ArgumentOutOfRange", Raise<ArgumentOutOfRangeException>(), 3,
                        "Unhandled argument-out-of-range-exception" + kTerminate + kWhat, 1},
        FatalException {"ScpiSyntaxError", [] { throw ScpiSyntaxErrorException(1002); }, 4,
                        "Unhandled SCPI-syntax-error-exception" + kTerminate +
                            ": SCPI syntax error: invalid argument type",
                        1},
        FatalException {"HardwareBusy", Raise<HardwareBusyException>(), 5,
                        "Unhandled hardware-busy-exception" + kTerminate + kWhat, 1},
        FatalException {"Hardware", Raise<HardwareException>(), 6, "Unhandled hardware-exception" + kTerminate + kWhat,
                        1},
        FatalException {"OperationFailed", Raise<OperationFailedException>(), 7,
                        "Unhandled operation-failed-exception" + kTerminate + kWhat, 1},
        FatalException {"ConnectionTimeout", [] { throw ConnectionTimeoutException(1); }, 8,
                        "Unhandled connection-timeout-exception" + kTerminate + ": Connection timed out", 1},
        FatalException {"ConnectionDropped", [] { throw ConnectionDroppedException(1); }, 9,
                        "Unhandled conneciton-dropped-exception" + kTerminate + ": Connection dropped", 1},
        FatalException {"FileIo", Raise<FileIoException>(), 10, "Unhandled file-I/O-exception" + kTerminate + kWhat,
                        1},
        FatalException {"InvalidOperation", Raise<InvalidOperationException>(), 11,
                        "Unhandled istrument-exception" + kTerminate + kWhat, 1},
        FatalException {"StandardException", Raise<std::runtime_error>(), 12,
                        "Unhandled exception" + kTerminate + kWhat, 1},
        FatalException {"Int", [] { throw 42; }, 0, "Unhandled unknown exception" + kTerminate, 2}),
    [](const testing::TestParamInfo<FatalException>& info) { return info.param.name; });

TEST(FatalErrors, ABodyThatReturnsGivesStatus0)
{
    EXPECT_EQ(VeltraneKsm7100::RunWithFatalErrorHandling([] {}), 0);
}

// Neither a log that cannot be written nor a panel that cannot be reached keeps the
// crash flag and the status from following.
TEST(FatalErrors, TheCrashFlagAndTheStatusFollowWhenTheLogCannotBeWritten)
{
    WriteFile("/dev/shm/ksm7100_crash", "0");
    SetLogFilePath("/no/such/folder/firmware.log");
    const int status = VeltraneKsm7100::RunWithFatalErrorHandling([] { throw std::runtime_error("lost"); });
    // Put back before the checks, because the path set above would otherwise stay in force for the
    // tests that follow.
    SetLogFilePath("/tmp/firmware.log");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadFile("/dev/shm/ksm7100_crash"), "1");
}

class ServiceThreadTest : public LoggedTest
{
};

TEST_F(ServiceThreadTest, ABodyThatReturnsEndsOnlyItsThread)
{
    bool ran = false;
    // The lambdas capture by reference, which holds because the thread is joined before ran goes
    // out of scope. The join also orders the write before the read, so a plain bool is enough.
    std::thread thread([&] { VeltraneKsm7100::RunServiceThreadBody("serial", [&] { ran = true; }); });
    thread.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(m_Log.Messages().empty());
}

// The exception's text reaches the log before the process is aborted (status 106).
TEST_F(ServiceThreadTest, AnExceptionLeavingTheBodyIsLoggedAndAbortsTheProcess)
{
    // The block runs in a child process, so neither the installed handlers nor the abort touch the
    // test program. ExitedWithCode accepts a normal exit only: a child killed by SIGABRT itself
    // would fail here, as would one that got past the join. The empty pattern puts no condition on
    // standard error.
    EXPECT_EXIT(
        {
            VeltraneKsm7100::InstallSignalHandlers();
            std::thread thread([] {
                VeltraneKsm7100::RunServiceThreadBody("TCP", [] { throw std::runtime_error("bind: Address in use"); });
            });
            thread.join();
        },
        testing::ExitedWithCode(106), "");
    const std::vector<std::string> messages = m_Log.Messages();
    // Stops the test when lines are missing, since the checks below index the vector directly.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              "CRITICAL: Unhandled exception in the TCP thread, application will terminate: bind: Address in use");
    EXPECT_EQ(messages[1], "INFO: SIGABRT received, exiting with backtrace");
}

} // namespace
} // namespace Ksm7100Test
