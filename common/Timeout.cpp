/*
 * Measures the time since construction on WaitClock and turns a passed deadline into one of three
 * exceptions. The throwing methods all ask IsExpired, so they share its single grace.
 */
#include "Timeout.h"

#include "HardwareBusyException.h"
#include "OperationFailedException.h"

namespace VeltraneInstrument
{

Timeout::Timeout(std::uint32_t milliseconds) : m_Timeout(milliseconds), m_Start(WaitClock::Now()) {}

Timeout::Timeout(std::chrono::milliseconds duration) : Timeout(static_cast<std::uint32_t>(duration.count())) {}

bool Timeout::IsExpired()
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(WaitClock::Now() - m_Start).count();
    const auto elapsed = static_cast<std::uint32_t>(nanoseconds / 1000000);
    if (elapsed <= m_Timeout)
        return false;
    if (m_GraceUsed)
        return true;
    // The first late check still answers false, so a polling loop held up past the deadline gets
    // one more try; later late checks answer true.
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
