/*
 * Raises, polls and collects FPGA event flags, one bit per event index. Because reading the latch
 * register clears all its flags, ReadAndClearEvent merges them into m_LatchedCache and takes out
 * only the one asked for.
 */
#include "board/EventSignals.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

namespace
{

uint32_t EventBit(unsigned int index)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the limit.
    if (index > 31)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid event index");
    return 1u << index;
}

} // namespace

EventSignals::EventSignals(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void EventSignals::Reset()
{
    m_LatchedCache = 0;
}

void EventSignals::TriggerEvents(const std::vector<unsigned int>& indices)
{
    uint32_t mask = 0;
    for (unsigned int index : indices)
        mask |= EventBit(index);
    m_Fpga->WriteRegister(3, mask);
}

void EventSignals::TriggerEvent(unsigned int index)
{
    TriggerEvents({index});
}

bool EventSignals::ReadAndClearEvent(unsigned int index)
{
    const uint32_t bit = EventBit(index);
    const uint32_t combined = m_Fpga->ReadRegister(3) | m_LatchedCache;
    // If events 1 and 2 were latched and 1 is asked for, 2 stays cached for a later call.
    m_LatchedCache = combined & ~bit;
    return (combined & bit) != 0;
}

bool EventSignals::GetEventState(unsigned int index)
{
    const uint32_t bit = EventBit(index);
    return (m_Fpga->ReadRegister(2) & bit) != 0;
}

} // namespace VeltraneKsm7100
