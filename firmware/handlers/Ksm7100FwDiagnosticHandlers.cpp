#include "Ksm7100FwDiagnosticHandlers.h"

#include "InstrumentDisplay.h"
#include "Ksm7100.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwDiagnosticHandlers::Ksm7100FwDiagnosticHandlers(std::shared_ptr<Ksm7100> instrument,
                                                         std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                                         std::shared_ptr<InstrumentDisplay> display,
                                                         std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)), m_Display(std::move(display)),
      m_BackgroundTasks(std::move(backgroundTasks))
{
}

Ksm7100FwDiagnosticHandlers::~Ksm7100FwDiagnosticHandlers() = default;

} // namespace VeltraneKsm7100
