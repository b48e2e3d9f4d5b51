#include "calibration/DelayCal.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

void SleepOneMillisecond()
{
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
}

// The smallest number of the given parity (0 even, 1 odd) that is at least `floor`.
int NextWithParity(int floor, int parity)
{
    return (floor % 2 == parity) ? floor : floor + 1;
}

} // namespace

void DelayCal::Calibrate(unsigned int stepCount, double maximumDelay)
{
    if (stepCount < 2)
        throw ArgumentOutOfRangeException("Invalid delay calibration step count");
    if (!(maximumDelay > 0.0))
        throw ArgumentOutOfRangeException("Invalid delay calibration maximum delay");

    BeginCalibration();
    try
    {
        Sweep(stepCount, maximumDelay);
    }
    catch (...)
    {
        // The module must not stay in its calibration state; the sweep's own failure
        // is what the caller gets to see.
        try
        {
            EndCalibration();
        }
        catch (const std::exception& failure)
        {
            Logger::Error("Unable to end the delay calibration after a failure: ", failure.what());
        }
        throw;
    }
    m_StepCount = stepCount;
    m_MaximumDelay = maximumDelay;
    m_Calibrated = true;
    EndCalibration();
}

void DelayCal::Sweep(unsigned int stepCount, double maximumDelay)
{
    m_Taps.resize(stepCount);
    m_BothTapsPass.resize(stepCount);
    m_Valid.resize(stepCount);
    for (unsigned int i = 0; i < stepCount; ++i)
    {
        const double delay = i * maximumDelay / (stepCount - 1);
        SetDelayLine(delay);
        const bool pass0 = MeasureTap(0);
        const bool pass1 = MeasureTap(1);
        const int previous = i > 0 ? m_Taps[i - 1] : 0;
        m_BothTapsPass[i] = pass0 && pass1;
        m_Valid[i] = pass0 || pass1;
        if (pass0 && pass1)
            m_Taps[i] = previous;
        else if (pass0)
            m_Taps[i] = previous > 0 ? NextWithParity(std::max(previous, 2), 0) : 0;
        else if (pass1)
            m_Taps[i] = previous > 1 ? NextWithParity(std::max(previous, 3), 1) : 1;
        else
        {
            m_Taps[i] = -1;
            Logger::Warning(GetName(), ",", delay, "s delay cal failed");
        }
    }
    SettleTaps(stepCount);
}

bool DelayCal::MeasureTap(int tap)
{
    SetTransmitterTap(tap);
    SleepOneMillisecond();
    const bool mode0 = Measure(0);
    const bool mode2 = Measure(2);
    return mode0 && mode2;
}

void DelayCal::SettleTaps(unsigned int stepCount)
{
    // A run of steps where both taps work carries the tap of the step before it; its
    // last step takes the tap of the step after it.
    for (unsigned int i = 0; i < stepCount; ++i)
    {
        if (!m_BothTapsPass[i])
            continue;
        if (i > 0 && !m_BothTapsPass[i - 1])
            m_Taps[i] = m_Taps[i - 1];
        if (i + 1 < stepCount && !m_BothTapsPass[i + 1])
            m_Taps[i] = m_Taps[i + 1];
    }
}

bool DelayCal::Measure(int mode)
{
    StartErrorCount(mode);
    SleepOneMillisecond();
    bool anyBits = false;
    bool anyErrors = false;
    ReadErrorCount(anyBits, anyErrors);
    return anyBits && !anyErrors;
}

void DelayCal::Invalidate()
{
    m_Calibrated = false;
}

bool DelayCal::IsCalibrated()
{
    if (!m_Calibrated)
        return false;
    return UsableSteps() == m_StepCount &&
           std::all_of(m_Valid.begin(), m_Valid.begin() + m_StepCount, [](bool valid) { return valid; });
}

std::size_t DelayCal::UsableSteps() const
{
    return std::min<std::size_t>({m_StepCount, m_Taps.size(), m_Valid.size(), m_BothTapsPass.size()});
}

double DelayCal::StepPosition(double seconds) const
{
    return (m_StepCount - 1u) * seconds / m_MaximumDelay;
}

int DelayCal::GetTapForDelay(double seconds)
{
    const std::size_t steps = UsableSteps();
    if (!m_Calibrated || steps == 0)
        throw VeltraneInstrument::InvalidOperationException(GetName() + " delay was not calibrated yet");
    // Rounded half away from zero; below the first step the first, beyond the last
    // the last (computed in double, so no delay can overflow the index).
    const double position = StepPosition(seconds);
    std::size_t index = 0;
    if (position >= static_cast<double>(steps - 1))
        index = steps - 1;
    else if (position > 0.0)
        index = static_cast<std::size_t>(std::lround(position));
    if (!m_Valid[index])
        throw ArgumentOutOfRangeException("Setting this delay on " + GetName() + " is not possible");
    return m_Taps[index];
}

std::string DelayCal::GetStatusText(double seconds)
{
    const std::size_t steps = UsableSteps();
    if (!m_Calibrated || steps == 0)
        return "Uncal";
    const double position = StepPosition(seconds);
    // The selected step; a delay beyond the table marks no step at all.
    std::size_t selected = 0;
    if (position >= static_cast<double>(steps))
        selected = steps + 1;
    else if (position > 0.0)
        selected = static_cast<std::size_t>(std::round(position));
    std::string text;
    for (std::size_t i = 0; i < steps; ++i)
    {
        text += i == selected ? ">" : i == selected + 1 ? "<" : "|";
        if (m_Valid[i])
            text += std::to_string(m_Taps[i]) + (m_BothTapsPass[i] ? "*" : " ");
        else
            text += "-";
    }
    text += selected == steps - 1 ? "<" : "|";
    return text;
}

} // namespace VeltraneKsm7100
