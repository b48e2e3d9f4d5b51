#include "Ksm7100FwClockHandlers.h"

#include "clock/ClockModule.h"
#include "InvalidOperationException.h"
#include "ksm7100/Ksm7100.h"

#include <exception>
#include <mutex>

namespace VeltraneKsm7100
{

void Ksm7100FwClockHandlers::EnsureClockRunning()
{
    const std::lock_guard<std::recursive_mutex> lock(m_Context.hardwareMutex);
    const std::shared_ptr<ClockModule> clock = m_Context.instrument->GetClockModule();
    if (m_ApplyFailed || !clock->IsLocked())
    {
        clock->Apply();
        m_ApplyFailed = false;
    }
}

void Ksm7100FwClockHandlers::CheckClockRunning()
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

void Ksm7100FwClockHandlers::ApplyPendingSettings() {}

void Ksm7100FwClockHandlers::ClearPending() {}

void Ksm7100FwClockHandlers::ResetSettings() {}

} // namespace VeltraneKsm7100
