/*
 * Writing runs one hardware exchange and keeps its answer; the next read hands that answer out
 * once.
 */
#include "simulation/SimulatedDataDevice.h"

#include "simulation/SimulatedHardware.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace VeltraneSimulation
{

ssize_t SimulatedDataDevice::Write(const void* data, std::size_t count)
{
    m_AnswerWaiting = false;
    const ssize_t written = m_Hardware.Exchange(data, count, m_Answer);
    // Only a complete write leaves an answer; after a failed or short one, Read reports EAGAIN.
    m_AnswerWaiting = written == static_cast<ssize_t>(count);
    return written;
}

ssize_t SimulatedDataDevice::Read(void* data, std::size_t count)
{
    if (count == 0)
        return 0;
    if (!m_AnswerWaiting)
    {
        errno = EAGAIN;
        return -1;
    }
    // The answer is used up here, so a count smaller than the answer loses the rest.
    m_AnswerWaiting = false;
    std::size_t length = std::min(count, m_Answer.size());
    if (length > 0 && m_Hardware.DataReadIsShort())
        --length;
    std::memcpy(data, m_Answer.data(), length);
    return static_cast<ssize_t>(length);
}

} // namespace VeltraneSimulation
