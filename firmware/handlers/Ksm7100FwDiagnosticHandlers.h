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
class Ksm7100FwBackgroundTasks;

// The hidden DIAGnostic command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwDiagnosticHandlers
{
public:
    Ksm7100FwDiagnosticHandlers(std::shared_ptr<Ksm7100> instrument,
                                std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                std::shared_ptr<InstrumentDisplay> display,
                                std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks);
    virtual ~Ksm7100FwDiagnosticHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_BackgroundTasks;
};

} // namespace VeltraneKsm7100
