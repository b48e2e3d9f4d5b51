/*
 * Makes sure the clock module runs, in two forms that differ only in how a failure is reported.
 * CheckClockRunning rests on EnsureClockRunning and puts its own text around the reason.
 */
#include "Ksm7100FwClockCheck.h"

#include "common/InvalidOperationException.h"
#include "Ksm7100FwHardwareLock.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"

#include <exception>
#include <string>
#include <utility>

namespace VeltraneKsm7100
{

Ksm7100FwClockCheck::Ksm7100FwClockCheck(std::shared_ptr<Ksm7100> instrument, std::recursive_mutex& hardwareMutex)
    : m_Instrument(std::move(instrument)), m_HardwareMutex(hardwareMutex)
{
}

void Ksm7100FwClockCheck::CheckClockRunning()
{
    try
    {
        EnsureClockRunning();
    }
    catch (const std::exception& e)
    {
        throw VeltraneInstrument::InvalidOperationException(std::string("Clock is not running properly (") + e.what() +
                                                            ")");
    }
}

void Ksm7100FwClockCheck::EnsureClockRunning()
{
    // A named object, so the mutex stays held through both the look-up and EnsureRunning.
    const Ksm7100FwHardwareLock lock(m_HardwareMutex);
    m_Instrument->Get<ClockModule>()->EnsureRunning();
}

} // namespace VeltraneKsm7100
