#include "Platform.h"

#include <iostream>

int main()
{
    auto& platform = VeltraneInstrument::Platform::Instance();
    std::cout << "ksm7100fw: " << (platform.IsSimulation() ? "simulated instrument at " + platform.MapPath("/") : "instrument board")
              << "; the firmware's services follow." << std::endl;
    return 0;
}
