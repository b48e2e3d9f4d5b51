#pragma once

#include <memory>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class InstrumentDisplay;
class Ksm7100;

// The NETWork command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwNetworkHandlers
{
public:
    Ksm7100FwNetworkHandlers(std::shared_ptr<Ksm7100> instrument,
                             std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                             std::shared_ptr<InstrumentDisplay> display);
    virtual ~Ksm7100FwNetworkHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<InstrumentDisplay> m_Display;
};

} // namespace VeltraneKsm7100
