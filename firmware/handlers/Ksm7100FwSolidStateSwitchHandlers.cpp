#include "Ksm7100FwSolidStateSwitchHandlers.h"

#include "Ksm7100.h"
#include "Ksm7100FwClockHandlers.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwSolidStateSwitchHandlers::Ksm7100FwSolidStateSwitchHandlers(
    std::shared_ptr<Ksm7100> instrument, std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
    std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)),
      m_ClockHandlers(std::move(clockHandlers))
{
}

Ksm7100FwSolidStateSwitchHandlers::~Ksm7100FwSolidStateSwitchHandlers() = default;

} // namespace VeltraneKsm7100
