#include "Ksm7100FwCalibrationHandlers.h"

#include "Ksm7100.h"
#include "Ksm7100FwClockHandlers.h"
#include "ScpiDispatcher.h"

namespace VeltraneKsm7100
{

Ksm7100FwCalibrationHandlers::Ksm7100FwCalibrationHandlers(
    std::shared_ptr<Ksm7100> instrument, std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
    std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)),
      m_ClockHandlers(std::move(clockHandlers))
{
}

Ksm7100FwCalibrationHandlers::~Ksm7100FwCalibrationHandlers() = default;

} // namespace VeltraneKsm7100
