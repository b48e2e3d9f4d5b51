#include "SourceManager.h"

#include "EventManager.h"
#include "HardwareMutex.h"
#include "ksm7100/Ksm7100.h"

namespace VeltraneKsm7100
{

SourceManager::SourceManager(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<EventManager> eventManager)
    : m_Instrument(std::move(instrument)), m_EventManager(std::move(eventManager))
{
    Reset();
}

SourceManager::~SourceManager() = default;

void SourceManager::Reset()
{
    const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
}

} // namespace VeltraneKsm7100
