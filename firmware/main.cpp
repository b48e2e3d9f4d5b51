#include "common/Logger.h"
#include "FatalErrors.h"
#include "firmware/services/FirmwareVersion.h"
#include "Ksm7100Firmware.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "SignalHandlers.h"

#include <malloc.h>

#include <exception>
#include <iostream>
#include <string>

using namespace VeltraneKsm7100;

namespace
{

// The exception's text followed by those nested in it ("Logger cannot open file stream:
// /dev/shm/ksm7100fw.log: Read-only file system"), on one line.
std::string Reason(const std::exception& exception)
{
    std::string text = exception.what();
    try
    {
        std::rethrow_if_nested(exception);
    }
    catch (const std::exception& nested)
    {
        text += ": " + Reason(nested);
    }
    catch (...)
    {
    }
    for (char& character : text)
    {
        if (character == '\n' || character == '\r')
            character = ' ';
    }
    return text;
}

// An exception that reaches here ended the start (once the service runs, nothing
// leaves it). The log may be what failed, or lie on a disk that is full, so the reason
// also goes to standard error, which the service manager keeps.
void ReportStartFailure(const std::string& reason)
{
    std::cerr << "Firmware cannot start: " << reason << std::endl;
}

// Every client has a thread of its own, and glibc gives each thread an arena of its own
// (up to eight per processor). An arena whose thread has gone keeps the memory its
// requests took during a flood (the freed space stays its top, which malloc_trim does
// not give back), so after a crowd of pipelining clients left, the resident size stayed
// at its peak. A few shared arenas are given back as the queues empty, and cost the
// TCP road nothing measurable.
constexpr int MallocArenas = 4;

} // namespace

int main()
{
    ::mallopt(M_ARENA_MAX, MallocArenas);
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    VeltraneInstrument::Platform::SetWarningHandler(&VeltraneInstrument::Logger::Warning<std::string>);
    return RunWithFatalErrorHandling([] {
        try
        {
            VeltraneInstrument::SetLogFilePath("/dev/shm/ksm7100fw.log");
            VeltraneInstrument::Logger::Info("Firmware v" + GetFirmwareVersionString() + " starting");
            InstallSignalHandlers();
            {
                Ksm7100Firmware firmware;
                firmware.Run();
            }
        }
        catch (const std::exception& exception)
        {
            ReportStartFailure(Reason(exception));
            throw;
        }
        catch (...)
        {
            ReportStartFailure("unknown exception");
            throw;
        }
        VeltraneInstrument::Logger::Info("Firmware exiting");
    });
}
