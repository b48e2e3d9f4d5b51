/*
 * Routes five signals to one handler that logs and, except for SIGINT, ends the process at once
 * with an exit status of its own for each signal.
 */
#include "SignalHandlers.h"

#include "common/CrashDiagnostics.h"
#include "common/Logger.h"

#include <csignal>
#include <unistd.h>

namespace VeltraneKsm7100
{

namespace
{

namespace Logger = VeltraneInstrument::Logger;

// Never returns: _exit ends the process without running atexit handlers or static destructors,
// which may not work in a broken process.
void EndWithBacktrace(Logger::Level level, const char* line, int status)
{
    Logger::WriteLineFromSignalHandler(level, line);
    VeltraneInstrument::LogBacktrace();
    VeltraneInstrument::LogMemoryUsage();
    ::_exit(status);
}

void HandleSignal(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGTERM:
        Logger::WriteLineFromSignalHandler(Logger::Level::Info, "SIGTERM received, exiting");
        ::_exit(115);
    case SIGABRT:
        EndWithBacktrace(Logger::Level::Info, "SIGABRT received, exiting with backtrace", 106);
        break;
    case SIGSEGV:
        EndWithBacktrace(Logger::Level::Critical, "SIGSEGV received, exiting with backtrace", 111);
        break;
    case SIGILL:
        EndWithBacktrace(Logger::Level::Critical, "SIGILL received, exiting with backtrace", 104);
        break;
    case SIGINT:
        Logger::WriteLineFromSignalHandler(Logger::Level::Info, "SIGINT received, ignoring");
        break;
    default:
        break;
    }
}

} // namespace

void InstallSignalHandlers()
{
    // Must come before the handlers are installed, so that a signal arriving right after finds the
    // preparation done.
    VeltraneInstrument::PrepareCrashDiagnostics();
    struct sigaction action {};
    action.sa_handler = &HandleSignal;
    // Lets system calls that support it resume after an ignored SIGINT instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGABRT, SIGINT, SIGSEGV, SIGILL})
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace VeltraneKsm7100
