// ksm7100flash: dumps, compares, programs and updates the FPGA configuration flash.
#include "FlashTool.h"
#include "Logger.h"
#include "Platform.h"
#include "simulation/SimulatedPlatform.h"

int main(int argc, char* argv[])
{
    VeltraneInstrument::Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    VeltraneInstrument::Platform::SetWarningHandler(&VeltraneInstrument::Logger::Warning<std::string>);
    return VeltraneKsm7100::RunFlashTool(argc, argv);
}
