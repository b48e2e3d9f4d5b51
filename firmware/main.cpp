#include "FatalErrors.h"
#include "FirmwareVersion.h"
#include "Ksm7100Firmware.h"
#include "Logger.h"
#include "SignalHandlers.h"

using namespace VeltraneKsm7100;

int main()
{
    return RunWithFatalErrorHandling([] {
        VeltraneInstrument::SetLogFilePath("/dev/shm/ksm7100fw.log");
        VeltraneInstrument::Logger::Info("Firmware v" + GetFirmwareVersionString() + " starting");
        InstallSignalHandlers();
        {
            Ksm7100Firmware firmware;
            firmware.Run();
        }
        VeltraneInstrument::Logger::Info("Firmware exiting");
    });
}
