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

// The GENerator command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwGeneratorHandlers
{
public:
    Ksm7100FwGeneratorHandlers(std::shared_ptr<Ksm7100> instrument,
                               std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                               std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers);
    virtual ~Ksm7100FwGeneratorHandlers();

    // Programs the settings stored during the transaction; nothing is stored yet.
    void ApplyPendingSettings();

    // Forgets the settings stored during the transaction.
    void ClearPending();

    // Puts the stored settings back to their defaults.
    void ResetSettings();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
};

} // namespace VeltraneKsm7100
