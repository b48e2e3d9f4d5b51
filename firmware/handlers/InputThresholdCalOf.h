#pragma once

#include "InputThresholdCal.h"

#include <memory>
#include <string>
#include <utility>

namespace VeltraneKsm7100
{

// The threshold search bound to input n of one kind: -3.5..3.5 V, the source
// identifier that Id makes of n, trial thresholds through Input::SetThreshold.
template <typename Input, std::string (*Id)(unsigned)>
class InputThresholdCalOf : public InputThresholdCal
{
public:
    InputThresholdCalOf(std::shared_ptr<IThresholdCalEvents> events, unsigned index, std::shared_ptr<Input> input)
        : InputThresholdCal(std::move(events)), m_Index(index), m_Input(std::move(input))
    {
    }

    double GetLowerLimit() override { return -3.5; }
    double GetUpperLimit() override { return 3.5; }
    std::string GetSourceName() override { return Id(m_Index); }
    void ApplyThreshold(double volts) override { m_Input->SetThreshold(volts); }

protected:
    Input& GetInput() { return *m_Input; }

private:
    unsigned m_Index;
    std::shared_ptr<Input> m_Input;
};

} // namespace VeltraneKsm7100
