/*
 * Puts a two-line error text on the display without needing an instrument object. Each layer, from
 * IoAccess up to Display, is built on the one below it, lives only for the call and is dropped on
 * return.
 */
#include "SystemErrorDisplay.h"

#include "common/InterfaceAddresses.h"
#include "ksm7100lib/board/Display.h"
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/hardware/EpcqAccess.h"
#include "ksm7100lib/hardware/EpcqProgrammer.h"
#include "ksm7100lib/hardware/IoAccess.h"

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
    // Reached only when neither interface reported an address; an address found on interface 1
    // ends the loop before 2 is asked.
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

    // The longest text, "System Error -2147483648", takes 24 characters and a terminator, so any
    // 32-bit code fits.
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
