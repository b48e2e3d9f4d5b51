#pragma once

namespace VeltraneKsm7100
{

// A step that must run after every Reset of the reset pass (re-applying a clock
// setting, a delay calibration).
class IPostResettable
{
public:
    virtual ~IPostResettable() = default;
    virtual void PostReset() = 0;
};

} // namespace VeltraneKsm7100
