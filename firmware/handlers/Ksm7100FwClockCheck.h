#pragma once

#include <memory>
#include <mutex>

namespace VeltraneKsm7100
{

class Ksm7100;

// The clock check that the handler groups run before they touch the hardware: makes
// sure the clock module runs, programming it again when the last programming of the
// clock a client asked for failed or its PLL is not locked. Shared by the groups
// through their context.
class Ksm7100FwClockCheck
{
public:
    Ksm7100FwClockCheck(std::shared_ptr<Ksm7100> instrument, std::recursive_mutex& hardwareMutex);

    // EnsureClockRunning; its failure becomes InvalidOperationException "Clock is not
    // running properly (<reason>)".
    void CheckClockRunning();
    // Under the HardwareMutex (nested when the caller holds it): looks the clock module
    // up and has it re-applied when needed (ClockModule::EnsureRunning). A failure of
    // the look-up or of the apply leaves as it is.
    void EnsureClockRunning();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::recursive_mutex& m_HardwareMutex;
};

} // namespace VeltraneKsm7100
