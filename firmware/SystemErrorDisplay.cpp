#include "SystemErrorDisplay.h"

#include "hardware/CentralFpga.h"
#include "board/Display.h"
#include "hardware/EpcqAccess.h"
#include "hardware/EpcqProgrammer.h"
#include "InterfaceAddresses.h"
#include "hardware/IoAccess.h"

#include <cstdio>
#include <memory>

namespace VeltraneKsm7100
{

namespace
{

std::string NetworkAddressLine()
{
    for (int interfaceNumber : {1, 2})
    {
        bool found = false;
        std::string address;
        VeltraneInstrument::GetInterfaceAddress(interfaceNumber, found, address);
        if (found)
            return address;
    }
    return "No Network";
}

} // namespace

void ShowSystemError(bool withCode, int code)
{
    // Declared in creation order, so they are released in reverse order.
    auto ioAccess = std::make_shared<IoAccess>();
    auto epcqAccess = std::make_shared<EpcqAccess>(ioAccess);
    auto programmer = std::make_shared<EpcqProgrammer>(epcqAccess);
    auto fpga = std::make_shared<CentralFpga>(ioAccess, programmer, true);
    auto display = std::make_shared<Display>(fpga);

    char line0[32] = "System Error";
    if (withCode)
        std::snprintf(line0, sizeof line0, "System Error %d", code);
    display->SetLinePadded(0, line0);
    display->SetLinePadded(1, NetworkAddressLine());
}

void ShowSystemErrorCode(int code)
{
    ShowSystemError(true, code);
}

} // namespace VeltraneKsm7100
