#pragma once

#include <memory>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class Ksm7100;

// The CLOCk command handlers: the constructor registers their headers with the
// dispatcher and keeps what the handlers use.
class Ksm7100FwClockHandlers
{
public:
    Ksm7100FwClockHandlers(std::shared_ptr<Ksm7100> instrument,
                           std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher);
    virtual ~Ksm7100FwClockHandlers();

    // Programs the settings stored during the transaction; nothing is stored yet.
    void ApplyPendingSettings();

    // Makes sure the clock runs; there is no clock module driver yet.
    void CheckClockRunning();

    // Forgets the settings stored during the transaction.
    void ClearPending();

    // Puts the stored settings back to their defaults.
    void ResetSettings();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
};

} // namespace VeltraneKsm7100
