#pragma once

namespace VeltraneKsm7100
{

// A module-hardware step that must run before any Reset of the reset pass.
class IPreResettable
{
public:
    virtual ~IPreResettable() = default;
    virtual void PreReset() = 0;
};

} // namespace VeltraneKsm7100
