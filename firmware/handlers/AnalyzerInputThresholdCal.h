#pragma once

#include "firmware/services/SourceManager.h"
#include "InputThresholdCalOf.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of analyzer input n: source "ANALYZER" + n.
class AnalyzerInputThresholdCal : public InputThresholdCalOf<AnalyzerInput, &SourceManager::FormatAnalyzerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;
};

} // namespace VeltraneKsm7100
