#pragma once

#include "InputThresholdCalOf.h"
#include "SourceManager.h"
#include "analyzer/AnalyzerInput.h"

namespace VeltraneKsm7100
{

// The threshold search of analyzer input n: source "ANALYZER" + n.
class AnalyzerInputThresholdCal : public InputThresholdCalOf<AnalyzerInput, &SourceManager::FormatAnalyzerId>
{
public:
    using InputThresholdCalOf::InputThresholdCalOf;
};

} // namespace VeltraneKsm7100
