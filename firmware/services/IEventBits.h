#pragma once

#include <string>

namespace VeltraneKsm7100
{

// What the source manager needs of the named events: the event bit a name stands for.
// The event manager implements it.
class IEventBits
{
public:
    virtual ~IEventBits() = default;

    // An undefined name: ArgumentOutOfRangeException.
    virtual int GetEventBits(const std::string& name) const = 0;
};

} // namespace VeltraneKsm7100
