#pragma once

#include "InputThresholdCal.h"

#include <memory>

namespace VeltraneKsm7100
{

class TriggerInput;

// The threshold search of trigger input n: source "TRIGGER" + n, -3.5..3.5 V, trial
// thresholds through TriggerInput::SetThreshold.
class TriggerInputThresholdCal : public InputThresholdCal
{
public:
    TriggerInputThresholdCal(std::shared_ptr<IThresholdCalEvents> events, unsigned index,
                             std::shared_ptr<TriggerInput> input);

    double GetLowerLimit() override { return -3.5; }
    double GetUpperLimit() override { return 3.5; }
    std::string GetSourceName() override;
    void ApplyThreshold(double volts) override;

private:
    unsigned m_Index;
    std::shared_ptr<TriggerInput> m_Input;
};

} // namespace VeltraneKsm7100
