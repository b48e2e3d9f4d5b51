#pragma once

#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The calibrated delay line of a generator or solid-state switch module. Across the
// delay line's range the data must be launched from the right one of two
// neighbouring transmitter taps; Calibrate finds, for a grid of delay steps, which tap
// works by running the module's bit-error checker at tap 0 and tap 1 for every step.
// A tap number keeps the parity of the tap that worked and never decreases from one
// step to the next. The module supplies the seven hardware steps.
class DelayCal
{
public:
    // Hardware steps of the module.
    virtual void BeginCalibration() = 0;
    virtual void SetDelayLine(double seconds) = 0;
    virtual void SetTransmitterTap(int tap) = 0;
    virtual void StartErrorCount(int mode) = 0;
    virtual void ReadErrorCount(bool& anyBits, bool& anyErrors) = 0;
    virtual void EndCalibration() = 0;
    virtual std::string GetName() = 0;

    DelayCal() = default;
    virtual ~DelayCal() = default;

    // Sweeps stepCount delays from 0 to maximumDelay (seconds). Fewer than two steps
    // or a maximum delay that is not positive: ArgumentOutOfRangeException, before
    // anything is touched. A hardware failure leaves at once, but the module always
    // leaves its calibration state.
    void Calibrate(unsigned int stepCount, double maximumDelay);
    // One checker run: data received and no bit error.
    bool Measure(int mode);
    void Invalidate();
    bool IsCalibrated();
    int GetTapForDelay(double seconds);
    // One character picture per step, the step of the delay framed by ">" and "<".
    std::string GetStatusText(double seconds);

private:
    void Sweep(unsigned int stepCount, double maximumDelay);
    bool MeasureTap(int tap);
    void SettleTaps(unsigned int stepCount);
    // The steps both the settings and the tables still describe.
    std::size_t UsableSteps() const;
    // (step count - 1) x t / maximum delay.
    double StepPosition(double seconds) const;

    unsigned int m_StepCount = 0;
    double m_MaximumDelay = 0.0;
    std::vector<int> m_Taps;
    std::vector<bool> m_BothTapsPass;
    std::vector<bool> m_Valid;
    bool m_Calibrated = false;
};

} // namespace VeltraneKsm7100
