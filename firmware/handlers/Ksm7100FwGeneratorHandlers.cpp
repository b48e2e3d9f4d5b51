#include "Ksm7100FwGeneratorHandlers.h"

#include "Ksm7100.h"
#include "Ksm7100FwClockHandlers.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwGeneratorHandlers::Ksm7100FwGeneratorHandlers(std::shared_ptr<Ksm7100> instrument,
                                                       std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                                       std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)),
      m_ClockHandlers(std::move(clockHandlers))
{
}

Ksm7100FwGeneratorHandlers::~Ksm7100FwGeneratorHandlers() = default;

void Ksm7100FwGeneratorHandlers::ApplyPendingSettings() {}

void Ksm7100FwGeneratorHandlers::ClearPending() {}

void Ksm7100FwGeneratorHandlers::ResetSettings() {}

} // namespace VeltraneKsm7100
