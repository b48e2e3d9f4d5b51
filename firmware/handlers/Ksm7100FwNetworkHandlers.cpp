#include "Ksm7100FwNetworkHandlers.h"

#include "InstrumentDisplay.h"
#include "Ksm7100.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwNetworkHandlers::Ksm7100FwNetworkHandlers(std::shared_ptr<Ksm7100> instrument,
                                                   std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                                   std::shared_ptr<InstrumentDisplay> display)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)), m_Display(std::move(display))
{
}

Ksm7100FwNetworkHandlers::~Ksm7100FwNetworkHandlers() = default;

} // namespace VeltraneKsm7100
