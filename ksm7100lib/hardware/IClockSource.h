#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>

namespace VeltraneKsm7100
{

// What the components whose hardware follows the data clock see of the clock module:
// the clock the FPGA receives, its divider, whether the module has a trigger input, and
// the two clock-change signals. Handlers carry a priority, 0 or 1 (any other throws
// InternalCodeException and connects nothing); priority 0 runs first, each priority in
// the order of registration. The about-to-change signal comes just before the clock is
// reprogrammed, the changed signal after it, also when reprogramming failed.
class IClockSource
{
public:
    virtual ~IClockSource() = default;

    // The clock the FPGA data path receives, in hertz.
    virtual double GetClockFrequency() const = 0;
    // The clock divided by this is the data rate.
    virtual uint32_t GetDivider() const = 0;
    virtual bool HasTrigger() const = 0;

    // The returned connection is kept for unregistering; unregistering a connection
    // that is already disconnected does nothing.
    virtual boost::signals2::connection RegisterClockAboutToChangeHandler(int priority,
                                                                          std::function<void()> handler) = 0;
    virtual boost::signals2::connection RegisterClockChangedHandler(int priority, std::function<void()> handler) = 0;
    virtual void UnregisterClockAboutToChangeHandler(boost::signals2::connection connection) = 0;
    virtual void UnregisterClockChangedHandler(boost::signals2::connection connection) = 0;
};

} // namespace VeltraneKsm7100
