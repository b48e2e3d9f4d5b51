/*
 * Keeps one error deque per source in a map whose keys follow the identifier registry's allocated
 * and released callbacks. Push, Pop and the count only look a source up and never create its
 * queue. One mutex guards the map and every deque in it.
 */
#include "ScpiErrorQueue.h"

#include "common/UniqueIdRegistry.h"

namespace VeltraneInstrument
{

ScpiErrorQueue::ScpiErrorQueue()
{
    // Both callbacks capture this, so the destructor has to disconnect them.
    auto& registry = UniqueIdRegistry::GetInstance();
    m_AllocatedConnection = registry.ConnectAllocated([this](int source) { RegisterSource(source); });
    m_ReleasedConnection = registry.ConnectReleased([this](int source) { UnregisterSource(source); });
}

ScpiErrorQueue::~ScpiErrorQueue()
{
    auto& registry = UniqueIdRegistry::GetInstance();
    registry.DisconnectAllocated(m_AllocatedConnection);
    registry.DisconnectReleased(m_ReleasedConnection);
}

void ScpiErrorQueue::Push(int source, int code, const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto queue = m_Queues.find(source);
    // An error for an unregistered or already released source is dropped; creating a queue here
    // would leave one that no release erases.
    if (queue == m_Queues.end())
        return;
    auto& entries = queue->second;
    // With 16384 entries held, the next push overwrites entry 16384, and further ones change
    // nothing until Pop makes room.
    if (entries.size() < MaxEntries)
        entries.push_back(Entry{std::make_shared<std::string>(message), code});
    else if (entries.back().m_Code != QueueOverflowCode)
        entries.back() = Entry{std::make_shared<std::string>(QueueOverflowMessage), QueueOverflowCode};
}

bool ScpiErrorQueue::Pop(int source, int& code, std::shared_ptr<std::string>& message)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto queue = m_Queues.find(source);
    if (queue == m_Queues.end() || queue->second.empty())
    {
        code = 0;
        message = std::make_shared<std::string>("No Error");
        return false;
    }
    code = queue->second.front().m_Code;
    message = queue->second.front().m_Message;
    queue->second.pop_front();
    return true;
}

int ScpiErrorQueue::GetCount(int source)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto queue = m_Queues.find(source);
    return queue == m_Queues.end() ? 0 : static_cast<int>(queue->second.size());
}

bool ScpiErrorQueue::HasErrors(int source)
{
    // GetCount locks the non-recursive mutex, so don't call this with it held.
    return GetCount(source) > 0;
}

void ScpiErrorQueue::RegisterSource(int source)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Leaves an existing queue and its entries untouched.
    m_Queues.try_emplace(source);
}

void ScpiErrorQueue::UnregisterSource(int source)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queues.erase(source);
}

} // namespace VeltraneInstrument
