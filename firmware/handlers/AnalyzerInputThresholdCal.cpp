/*
 * Ties the generic threshold search to one analyzer input, supplying its source name and applying
 * each trial level.
 */
#include "AnalyzerInputThresholdCal.h"

#include "Ksm7100FwAnalyzerHandlers.h"
#include "analyzer/AnalyzerInput.h"

namespace VeltraneKsm7100
{

AnalyzerInputThresholdCal::AnalyzerInputThresholdCal(std::shared_ptr<IThresholdCalEvents> events, unsigned index,
                                                     std::shared_ptr<AnalyzerInput> input)
    : InputThresholdCal(std::move(events)), m_Index(index), m_Input(std::move(input))
{
}

std::string AnalyzerInputThresholdCal::GetSourceName()
{
    return Ksm7100FwAnalyzerHandlers::AnalyzerId(static_cast<int>(m_Index));
}

void AnalyzerInputThresholdCal::ApplyThreshold(double volts)
{
    // SearchLevel calls this before its dwell, so the input has the whole dwell at the new level.
    m_Input->SetThreshold(volts);
}

} // namespace VeltraneKsm7100
