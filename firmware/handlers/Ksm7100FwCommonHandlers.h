#pragma once

#include <memory>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class EventManager;
class InstrumentDisplay;
class Ksm7100;
class Ksm7100FwBackgroundTasks;
class Ksm7100FwClockHandlers;
class Ksm7100FwGeneratorHandlers;
class Ksm7100FwTriggerHandlers;
class SourceManager;

// The IEEE common and SYSTem command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwCommonHandlers
{
public:
    Ksm7100FwCommonHandlers(std::shared_ptr<Ksm7100> instrument,
                            std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                            std::shared_ptr<InstrumentDisplay> display, std::shared_ptr<EventManager> eventManager,
                            std::shared_ptr<SourceManager> sourceManager,
                            std::shared_ptr<Ksm7100FwGeneratorHandlers> generatorHandlers,
                            std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks,
                            std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                            std::shared_ptr<Ksm7100FwTriggerHandlers> triggerHandlers);
    virtual ~Ksm7100FwCommonHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::shared_ptr<EventManager> m_EventManager;
    std::shared_ptr<SourceManager> m_SourceManager;
    std::shared_ptr<Ksm7100FwGeneratorHandlers> m_GeneratorHandlers;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_BackgroundTasks;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
    std::shared_ptr<Ksm7100FwTriggerHandlers> m_TriggerHandlers;
};

} // namespace VeltraneKsm7100
