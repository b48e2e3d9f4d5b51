#pragma once

#include <functional>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class IThresholdCalEvents;

// The automatic threshold search of an input: a temporary edge/level event
// ("__THRESHOLD_CALIBRATION", with "_" added until the name is free) watches the
// input, and two bisections over the search range find the lowest level at which the
// input is still seen low and the highest at which it is still seen high; the
// threshold is their midpoint, the width their distance. Each bisection applies 14
// trial thresholds over -3.5..3.5 V and waits the dwell time at each, so a search
// takes at least 28 x the dwell with the caller's HardwareMutex held.
//
// The dwell is whole milliseconds, at least 1 (zero, negative and shorter dwells give
// 1 ms). A dwell that is not a number or above kMaxDwellSeconds is refused with
// ArgumentOutOfRangeException before anything is touched.
//
// Afterwards, also when it failed, the event is gone, the event manager locked again if
// the search unlocked it, and what the event changed of the input is put back
// (KeepInputState); the input keeps the last trial threshold.
class InputThresholdCal
{
public:
    static constexpr double kMaxDwellSeconds = 10.0;

    explicit InputThresholdCal(std::shared_ptr<IThresholdCalEvents> events);
    virtual ~InputThresholdCal() = default;

    InputThresholdCal(const InputThresholdCal&) = delete;
    InputThresholdCal& operator=(const InputThresholdCal&) = delete;

    virtual double GetLowerLimit() = 0;
    virtual double GetUpperLimit() = 0;
    // The input's source identifier as the event manager knows it.
    virtual std::string GetSourceName() = 0;
    virtual void ApplyThreshold(double volts) = 0;

    // No free edge/level event: InvalidOperationException "No edge/level trigger event
    // available (required for this functionality)".
    void Calibrate(double dwellSeconds, double& threshold, double& width);
    // One bisection; returns the last level tried.
    double SearchLevel(const std::string& name, bool high, double dwellSeconds);
    std::string MakeUniqueEventName();

    // The milliseconds of one dwell, checked as described above.
    static long DwellMilliseconds(double dwellSeconds);

protected:
    // Called before the event is defined: notes what watching the input changes of it
    // and returns how to put that back (nothing by default).
    virtual std::function<void()> KeepInputState() { return {}; }

private:
    std::shared_ptr<IThresholdCalEvents> m_Events;
};

} // namespace VeltraneKsm7100
