// ksm7100flash: dumps, compares, programs and updates the FPGA configuration flash.
#include "common/Logger.h"
#include "FlashTool.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"

int main(int argc, char* argv[])
{
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    VeltraneInstrument::Platform::SetWarningHandler(&VeltraneInstrument::Logger::Warning<std::string>);
    return VeltraneKsm7100::RunFlashTool(argc, argv);
}
