#include "EventManager.h"

#include "HardwareMutex.h"
#include "ksm7100/Ksm7100.h"

namespace VeltraneKsm7100
{

EventManager::EventManager(std::shared_ptr<Ksm7100> instrument) : m_Instrument(std::move(instrument))
{
    Reset();
}

EventManager::~EventManager() = default;

void EventManager::Reset()
{
    const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
}

} // namespace VeltraneKsm7100
