#pragma once

#include <string>

namespace VeltraneKsm7100
{

// What the automatic threshold search needs of the named events: a temporary
// edge/level event on the input under calibration, whose latch tells whether the input
// was seen at a level. The event manager implements it.
class IThresholdCalEvents
{
public:
    // The event type of an edge/level event.
    static constexpr unsigned kLevelEvent = 0;

    virtual ~IThresholdCalEvents() = default;

    virtual bool HasEvent(const std::string& name) const = 0;
    // No free event generator of the type: ArgumentOutOfRangeException.
    virtual void DefineEvent(const std::string& name, unsigned type) = 0;
    virtual void DeleteEvent(const std::string& name) = 0;
    virtual void SetEventSource(const std::string& name, const std::string& source) = 0;
    virtual void SetEventLevels(const std::string& name, bool rising, bool falling, bool high, bool low) = 0;
    // Whether the event occurred since the last read; the read clears it.
    virtual bool ReadLatchedState(const std::string& name) = 0;
    // While unlocked an analyzer input may be the source of an edge/level event.
    virtual bool IsUnlocked() const = 0;
    virtual void Unlock() = 0;
    virtual void Lock() = 0;
};

} // namespace VeltraneKsm7100
