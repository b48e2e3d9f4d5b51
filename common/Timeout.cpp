#include "Timeout.h"

#include "HardwareBusyException.h"
#include "OperationFailedException.h"

namespace VeltraneInstrument
{

Timeout::Timeout(std::uint32_t milliseconds, Clock::time_point start) : m_Timeout(milliseconds), m_Start(start) {}

Timeout::Timeout(std::chrono::milliseconds duration, Clock::time_point start)
    : Timeout(static_cast<std::uint32_t>(duration.count()), start)
{
}

bool Timeout::IsExpired()
{
    return IsExpiredAt(Clock::now());
}

bool Timeout::IsExpiredAt(Clock::time_point now)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_Start).count();
    const auto elapsed = static_cast<std::uint32_t>(nanoseconds / 1000000);
    if (elapsed <= m_Timeout)
        return false;
    if (m_GraceUsed)
        return true;
    m_GraceUsed = true;
    return false;
}

void Timeout::ThrowIfExpired(const std::string& message)
{
    if (IsExpired())
        throw OperationFailedException(message);
}

void Timeout::ThrowHardwareBusyIfExpired(const std::string& message)
{
    if (IsExpired())
        throw HardwareBusyException(message);
}

void Timeout::ThrowHardwareExceptionIfExpired(const std::string& message)
{
    if (IsExpired())
        throw HardwareException(message);
}

} // namespace VeltraneInstrument
