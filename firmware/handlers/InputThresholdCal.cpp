/*
 * Finds an input's threshold by bisecting twice with a temporary level event, once for low and
 * once for high. Calibrate sets up the event and the clean-up, SearchLevel runs each bisection,
 * and derived classes supply the range, the source name and the way to apply a level.
 */
#include "InputThresholdCal.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/finally.h"
#include "common/InvalidOperationException.h"
#include "firmware/services/IThresholdCalEvents.h"
#include "platform/WaitClock.h"

#include <chrono>
#include <cmath>

namespace VeltraneKsm7100
{

namespace
{

constexpr double kResolution = 0.0005;

} // namespace

InputThresholdCal::InputThresholdCal(std::shared_ptr<IThresholdCalEvents> events) : m_Events(std::move(events)) {}

long InputThresholdCal::DwellMilliseconds(double dwellSeconds)
{
    // Written so that a dwell that is not a number fails too.
    if (!(dwellSeconds <= kMaxDwellSeconds))
        throw VeltraneInstrument::ArgumentOutOfRangeException("Dwell time out of range (at most 10 s per step)");
    // The cast truncates, so 0.0025 s gives 2 ms, and 0.0004 s gives 0, raised to 1 below.
    const long ms = dwellSeconds <= 0 ? 0 : static_cast<long>(dwellSeconds * 1000);
    return ms <= 0 ? 1 : ms;
}

std::string InputThresholdCal::MakeUniqueEventName()
{
    std::string name = "__THRESHOLD_CALIBRATION";
    while (m_Events->HasEvent(name))
        name += "_";
    return name;
}

void InputThresholdCal::Calibrate(double dwellSeconds, double& threshold, double& width)
{
    // Called only for its exception, so a bad dwell is refused before the event manager or input
    // is touched.
    DwellMilliseconds(dwellSeconds);
    const std::string name = MakeUniqueEventName();
    bool unlockedHere = false;
    bool defined = false;
    std::function<void()> restoreInput;
    // Declared after the variables it captures, so it runs before they are destroyed; the flags
    // make it undo only the steps that were completed.
    const VeltraneInstrument::finally cleanUp([&] {
        if (unlockedHere)
            m_Events->Lock();
        if (defined)
            m_Events->DeleteEvent(name);
        if (restoreInput)
            restoreInput();
    });
    restoreInput = KeepInputState();
    if (!m_Events->IsUnlocked())
    {
        m_Events->Unlock();
        unlockedHere = true;
    }
    try
    {
        m_Events->DefineEvent(name, IThresholdCalEvents::kLevelEvent);
    }
    catch (const VeltraneInstrument::ArgumentOutOfRangeException&)
    {
        throw VeltraneInstrument::InvalidOperationException(
            "No edge/level trigger event available (required for this functionality)");
    }
    defined = true;
    m_Events->SetEventSource(name, GetSourceName());
    m_Events->SetEventLevels(name, false, false, false, true);
    const double low = SearchLevel(name, false, dwellSeconds);
    m_Events->SetEventLevels(name, false, false, true, false);
    const double high = SearchLevel(name, true, dwellSeconds);
    // Both results are written only after both searches return, so an exception leaves the
    // caller's values unchanged.
    threshold = (low + high) * 0.5;
    width = high - low;
}

double InputThresholdCal::SearchLevel(const std::string& name, bool high, double dwellSeconds)
{
    const std::chrono::milliseconds dwell(DwellMilliseconds(dwellSeconds));
    double lo = GetLowerLimit();
    double hi = GetUpperLimit();
    double level = lo;
    while (hi - lo > kResolution)
    {
        level = (hi + lo) * 0.5;
        ApplyThreshold(level);
        m_Events->ReadLatchedState(name);
        VeltraneInstrument::WaitClock::SleepFor(dwell);
        const bool seen = m_Events->ReadLatchedState(name);
        // A hit moves the bound towards the sought edge: over -3.5..3.5 V, a low search that hits
        // at 0 V tries -1.75 V next, a high search 1.75 V.
        if (seen == !high)
            hi = level;
        else
            lo = level;
    }
    return level;
}

} // namespace VeltraneKsm7100
