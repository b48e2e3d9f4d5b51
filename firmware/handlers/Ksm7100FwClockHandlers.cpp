#include "Ksm7100FwClockHandlers.h"

#include "Ksm7100.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwClockHandlers::Ksm7100FwClockHandlers(std::shared_ptr<Ksm7100> instrument,
                                               std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher))
{
}

Ksm7100FwClockHandlers::~Ksm7100FwClockHandlers() = default;

void Ksm7100FwClockHandlers::ApplyPendingSettings() {}

void Ksm7100FwClockHandlers::CheckClockRunning() {}

void Ksm7100FwClockHandlers::ClearPending() {}

void Ksm7100FwClockHandlers::ResetSettings() {}

} // namespace VeltraneKsm7100
