#include "Ksm7100FwDebugHandlers.h"

#include "EventManager.h"
#include "Ksm7100.h"
#include "Ksm7100FwClockHandlers.h"
#include "ScpiDispatcher.h"
#include "SourceManager.h"

namespace VeltraneKsm7100
{

Ksm7100FwDebugHandlers::Ksm7100FwDebugHandlers(std::shared_ptr<Ksm7100> instrument,
                                               std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                               std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                                               std::shared_ptr<SourceManager> sourceManager,
                                               std::shared_ptr<EventManager> eventManager)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)),
      m_ClockHandlers(std::move(clockHandlers)), m_SourceManager(std::move(sourceManager)),
      m_EventManager(std::move(eventManager))
{
}

Ksm7100FwDebugHandlers::~Ksm7100FwDebugHandlers() = default;

} // namespace VeltraneKsm7100
