/*
 * Ties the threshold search of the base class to one trigger input: it names the source after the
 * input's index and hands the thresholds it is given on to that input.
 */
#include "TriggerInputThresholdCal.h"

#include "Ksm7100FwTriggerHandlers.h"
#include "trigger/TriggerInput.h"

namespace VeltraneKsm7100
{

TriggerInputThresholdCal::TriggerInputThresholdCal(std::shared_ptr<IThresholdCalEvents> events, unsigned index,
                                                   std::shared_ptr<TriggerInput> input)
    : InputThresholdCal(std::move(events)), m_Index(index), m_Input(std::move(input))
{
}

std::string TriggerInputThresholdCal::GetSourceName()
{
    return Ksm7100FwTriggerHandlers::TriggerId(static_cast<int>(m_Index));
}

void TriggerInputThresholdCal::ApplyThreshold(double volts)
{
    m_Input->SetThreshold(volts);
}

} // namespace VeltraneKsm7100
