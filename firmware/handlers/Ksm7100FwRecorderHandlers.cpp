#include "Ksm7100FwRecorderHandlers.h"

#include "Ksm7100.h"
#include "Ksm7100FwClockHandlers.h"
#include "ScpiDispatcher.h"
#include "SourceManager.h"

namespace VeltraneKsm7100
{

Ksm7100FwRecorderHandlers::Ksm7100FwRecorderHandlers(std::shared_ptr<Ksm7100> instrument,
                                                     std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                                                     std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                                                     std::shared_ptr<SourceManager> sourceManager)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)),
      m_ClockHandlers(std::move(clockHandlers)), m_SourceManager(std::move(sourceManager))
{
}

Ksm7100FwRecorderHandlers::~Ksm7100FwRecorderHandlers() = default;

} // namespace VeltraneKsm7100
