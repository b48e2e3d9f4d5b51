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
class SourceManager;

// The RECorder command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwRecorderHandlers
{
public:
    Ksm7100FwRecorderHandlers(std::shared_ptr<Ksm7100> instrument,
                              std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                              std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                              std::shared_ptr<SourceManager> sourceManager);
    virtual ~Ksm7100FwRecorderHandlers();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
    std::shared_ptr<SourceManager> m_SourceManager;
};

} // namespace VeltraneKsm7100
