#pragma once

#include "InputThresholdCal.h"

#include <memory>

namespace VeltraneKsm7100
{

class AnalyzerInput;

// The threshold search of analyzer input n: source "ANALYZER" + n, -3.5..3.5 V, trial
// thresholds through AnalyzerInput::SetThreshold.
class AnalyzerInputThresholdCal : public InputThresholdCal
{
public:
    AnalyzerInputThresholdCal(std::shared_ptr<IThresholdCalEvents> events, unsigned index,
                              std::shared_ptr<AnalyzerInput> input);

    double GetLowerLimit() override { return -3.5; }
    double GetUpperLimit() override { return 3.5; }
    std::string GetSourceName() override;
    void ApplyThreshold(double volts) override;

private:
    unsigned m_Index;
    std::shared_ptr<AnalyzerInput> m_Input;
};

} // namespace VeltraneKsm7100
