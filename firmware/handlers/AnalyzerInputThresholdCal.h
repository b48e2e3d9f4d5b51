#pragma once

#include "InputThresholdCalOf.h"
#include "Ksm7100FwAnalyzerHandlers.h"
#include "analyzer/AnalyzerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of analyzer input n: source "ANALYZER" + n.
class AnalyzerInputThresholdCal : public InputThresholdCalOf<AnalyzerInput, &Ksm7100FwAnalyzerHandlers::AnalyzerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;
};

} // namespace VeltraneKsm7100
