#include "Ksm7100FwCommonHandlers.h"

#include "EventManager.h"
#include "InstrumentDisplay.h"
#include "Ksm7100.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"
#include "ScpiDispatcher.h"
#include "SourceManager.h"

namespace VeltraneKsm7100
{

Ksm7100FwCommonHandlers::Ksm7100FwCommonHandlers(
    std::shared_ptr<Ksm7100> instrument, std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
    std::shared_ptr<InstrumentDisplay> display, std::shared_ptr<EventManager> eventManager,
    std::shared_ptr<SourceManager> sourceManager, std::shared_ptr<Ksm7100FwGeneratorHandlers> generatorHandlers,
    std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks, std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
    std::shared_ptr<Ksm7100FwTriggerHandlers> triggerHandlers)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)), m_Display(std::move(display)),
      m_EventManager(std::move(eventManager)), m_SourceManager(std::move(sourceManager)),
      m_GeneratorHandlers(std::move(generatorHandlers)), m_BackgroundTasks(std::move(backgroundTasks)),
      m_ClockHandlers(std::move(clockHandlers)), m_TriggerHandlers(std::move(triggerHandlers))
{
}

Ksm7100FwCommonHandlers::~Ksm7100FwCommonHandlers() = default;

} // namespace VeltraneKsm7100
