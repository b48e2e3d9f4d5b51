#pragma once

#include <memory>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class Ksm7100;
class Ksm7100FwClockHandlers;

// The RELay command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwRelayHandlers
{
public:
    Ksm7100FwRelayHandlers(std::shared_ptr<Ksm7100> instrument,
                           std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                           std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers);
    virtual ~Ksm7100FwRelayHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
};

} // namespace VeltraneKsm7100
