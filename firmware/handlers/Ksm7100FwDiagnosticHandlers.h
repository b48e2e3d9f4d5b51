#pragma once

#include "Ksm7100FwHandlerGroup.h"

#include <string>

namespace VeltraneKsm7100
{

// The hidden DIAGnostic commands that production and service tools use on a running
// instrument: the display (blink, modes, re-initialisation), the full header listing,
// the build timestamp, the FPGA temperature, the clock frequency meter, the list of
// supported hardware, the memory test of the memory-test configware, the global trigger
// detector of trigger modules and the data-integrity checks of generator and
// solid-state switch modules. None of them checks the clock.
class Ksm7100FwDiagnosticHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwDiagnosticHandlers(const Ksm7100FwHandlerContext& context);

    // What DIAGnostic:SUPPort:HARDware? answers: the supported FPGA board and configware
    // pairs, then the supported module identifications, joined by ";". It depends only
    // on the built-in lists, not on what is installed.
    static std::string SupportedHardwareText();

    // The memories the memory tester tests, and the compared-bit total of one run.
    static constexpr unsigned int kTestedMemories = 6;
    static constexpr double kComparedBitsTotal = 67108864.0;

private:
    static Commands MakeCommands();

    void HandleIdentify(Dispatcher& dispatcher);
    void HandleDisplay(Dispatcher& dispatcher);
    void HandleGlobalTriggerSensitivity(Dispatcher& dispatcher);
    void HandleMemoryTestEnable(Dispatcher& dispatcher);
    void HandleMemoryTestLatch(Dispatcher& dispatcher);

    // The memory index of ENABle and COUNters:LATCh, fetched as a signed number and
    // checked once the tester is found: ArgumentOutOfRangeException "Invalid memory index".
    static unsigned int CheckedMemoryIndex(int index);
};

} // namespace VeltraneKsm7100
