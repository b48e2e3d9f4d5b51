#pragma once

namespace VeltraneKsm7100
{

// A component that can be put back into its power-on default state (registers and
// cached settings). May throw the hardware exceptions.
class IResettable
{
public:
    virtual ~IResettable() = default;
    virtual void Reset() = 0;
};

} // namespace VeltraneKsm7100
