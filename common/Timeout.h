#pragma once

#include "platform/WaitClock.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace VeltraneInstrument
{

// A polling deadline in milliseconds, started at construction on the WaitClock.
// The first question after the deadline has passed is still answered "not expired"
// (the grace poll), so a wait loop always polls once more before it fails.
//
//     Timeout timeout(3000);                     // milliseconds
//     Timeout display(std::chrono::seconds(2));  // kept as 2000 ms
//     while (!Ready())
//         timeout.ThrowHardwareExceptionIfExpired("Device does not get ready");
class Timeout
{
public:
    explicit Timeout(std::uint32_t milliseconds);
    explicit Timeout(std::chrono::milliseconds duration);
    virtual ~Timeout() = default;

    bool IsExpired();

    // Throw OperationFailedException, HardwareBusyException or HardwareException with
    // the message when IsExpired answers true; otherwise return.
    void ThrowIfExpired(const std::string& message);
    void ThrowHardwareBusyIfExpired(const std::string& message);
    void ThrowHardwareExceptionIfExpired(const std::string& message);

private:
    std::uint32_t m_Timeout;
    bool m_GraceUsed = false;
    WaitClock::TimePoint m_Start;
};

} // namespace VeltraneInstrument
