/*
 * Turns an exception that escapes the main body or a service thread into a reported end of the
 * process. The main body hands an exit status back to its caller, while a service thread has no
 * caller to take one and aborts instead. On both paths the reporting steps run under the same
 * guard, so one that throws does not stop what follows.
 */
#include "FatalErrors.h"

#include "common/Exceptions.h"
#include "common/Logger.h"
#include "scpilib/ConnectionDroppedException.h"
#include "scpilib/ConnectionTimeoutException.h"
#include "scpilib/ScpiSyntaxErrorException.h"
#include "StatusFiles.h"
#include "SystemErrorDisplay.h"

#include <cstdlib>
#include <new>
#include <string>

namespace VeltraneKsm7100
{

using namespace VeltraneInstrument;

namespace
{

// Drops whatever the step throws, because an exception leaving one reporting step would skip those
// after it.
template <typename Step>
void Guarded(const Step& step)
{
    try
    {
        step();
    }
    catch (...)
    {
    }
}

// Tries the log, the panel and the crash flag in that order and hands the status back whatever
// became of them; leaving the process with it is up to the caller.
int EndProcess(int code, const std::string& line, int status)
{
    Guarded([&] { Logger::Critical(line); });
    Guarded([&] { ShowSystemErrorCode(code); });
    Guarded([] { WriteCrashFlag(true); });
    return status;
}

std::string Unhandled(const char* kind, const std::exception& exception)
{
    return std::string("Unhandled ") + kind + ", application will terminate: " + exception.what();
}

} // namespace

int RunWithFatalErrorHandling(const std::function<void()>& body)
{
    // The first matching handler wins, so general types must stay below specific ones: with
    // std::exception on top, std::bad_alloc would be reported as code 12 and not as code 1.
    try
    {
        body();
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        return EndProcess(1, "Out-of-memory exception, application will terminate", 1);
    }
    catch (const InternalCodeException& e)
    {
        return EndProcess(2, Unhandled("internal-code-exception", e), 1);
    }
    catch (const ArgumentOutOfRangeException& e)
    {
        return EndProcess(3, Unhandled("argument-out-of-range-exception", e), 1);
    }
    catch (const ScpiSyntaxErrorException& e)
    {
        return EndProcess(4, Unhandled("SCPI-syntax-error-exception", e), 1);
    }
    catch (const HardwareBusyException& e)
    {
        return EndProcess(5, Unhandled("hardware-busy-exception", e), 1);
    }
    catch (const HardwareException& e)
    {
        return EndProcess(6, Unhandled("hardware-exception", e), 1);
    }
    catch (const OperationFailedException& e)
    {
        return EndProcess(7, Unhandled("operation-failed-exception", e), 1);
    }
    catch (const ConnectionTimeoutException& e)
    {
        return EndProcess(8, Unhandled("connection-timeout-exception", e), 1);
    }
    catch (const ConnectionDroppedException& e)
    {
        return EndProcess(9, Unhandled("conneciton-dropped-exception", e), 1);
    }
    catch (const FileIoException& e)
    {
        return EndProcess(10, Unhandled("file-I/O-exception", e), 1);
    }
    catch (const InstrumentException& e)
    {
        return EndProcess(11, Unhandled("istrument-exception", e), 1);
    }
    catch (const std::exception& e)
    {
        return EndProcess(12, std::string("Unhandled exception, application will terminate: ") + e.what(), 1);
    }
    catch (...)
    {
        // Reached by a thrown object that is not derived from std::exception, such as an int, so
        // there is no text to log.
        return EndProcess(0, "Unhandled unknown exception, application will terminate", 2);
    }
}

void RunServiceThreadBody(const char* threadName, const std::function<void()>& body)
{
    try
    {
        body();
        return;
    }
    catch (const std::exception& e)
    {
        const std::string line = std::string("Unhandled exception in the ") + threadName +
                                 " thread, application will terminate: " + e.what();
        Guarded([&] { Logger::Critical(line); });
    }
    catch (...)
    {
        Guarded([&] {
            Logger::Critical("Unhandled unknown exception in the ", threadName, " thread, application will terminate");
        });
    }
    // Raises SIGABRT, for which HandleSignal, once installed, logs a backtrace and exits with
    // status 106.
    std::abort();
}

} // namespace VeltraneKsm7100
