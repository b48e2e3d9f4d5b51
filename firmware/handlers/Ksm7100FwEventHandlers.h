#pragma once

#include <memory>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class EventManager;
class Ksm7100;
class Ksm7100FwClockHandlers;

// The EVENts command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwEventHandlers
{
public:
    Ksm7100FwEventHandlers(std::shared_ptr<Ksm7100> instrument,
                           std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                           std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                           std::shared_ptr<EventManager> eventManager);
    virtual ~Ksm7100FwEventHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
    std::shared_ptr<EventManager> m_EventManager;
};

} // namespace VeltraneKsm7100
