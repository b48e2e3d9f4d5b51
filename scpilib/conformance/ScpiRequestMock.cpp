/*
 * Plays client, request queue and response sink in one object, so that a dispatcher can run
 * without the real schedulers. Emulate pushes text through the parser, which passes its items to
 * Enqueue; Dequeue hands them out in the same order and blocks while there are none. The mutex
 * guards the queue and the closed flag, and the condition wakes waiting readers when either
 * changes.
 */
#include "ScpiRequestMock.h"

#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "scpilib/ConnectionDroppedException.h"

#include <iostream>
#include <stdexcept>
#include <vector>

namespace VeltraneInstrument
{

ScpiRequestMock::ScpiRequestMock() : m_Parser(*this), m_SourceId(UniqueIdRegistry::GetInstance().Allocate())
{
    // Set here and not in the initializer list, because m_Parser is declared, and so built, before
    // m_SourceId.
    m_Parser.SetConnectionId(m_SourceId);
}

ScpiRequestMock::~ScpiRequestMock()
{
    UniqueIdRegistry::GetInstance().Release(m_SourceId);
}

int ScpiRequestMock::GetSourceId() const
{
    return m_SourceId;
}

void ScpiRequestMock::Debug(const std::string& line) const
{
    if (m_DebugOutput)
        Logger::Debug(line);
}

void ScpiRequestMock::Emulate(const std::string& text)
{
    Debug("SCPI Source: emulating " + text);
    const std::vector<char> bytes(text.begin(), text.end());
    // m_Mutex must not be held here, because Enqueue locks it when the parser delivers an item,
    // and it is not recursive.
    m_Parser.Write(bytes, bytes.size());
    Debug("SCPI Source: emulation done");
}

void ScpiRequestMock::Send(const std::string& text)
{
    std::cout << "Sending \"" << text << "\"\n";
    Emulate(text);
}

void ScpiRequestMock::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_Condition.notify_all();
}

bool ScpiRequestMock::Enqueue(int source, std::shared_ptr<ScpiRequestItem> item)
{
    Debug("SCPI Source: enqueueing request");
    if (source != m_SourceId)
        throw std::runtime_error("SCPI Source: unknown source ID - this should not happen");
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(std::move(item));
    m_Condition.notify_all();
    return true;
}

bool ScpiRequestMock::Enqueue(int, std::shared_ptr<ScpiRequestItem>, int)
{
    throw std::runtime_error("Timed enqueue is not implemented in this debug class");
}

// The queue has no size limit, so there is nothing to switch for a streaming source.
void ScpiRequestMock::SetStreaming(int, bool)
{
}

bool ScpiRequestMock::Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item)
{
    Debug("SCPI Source: dequeueing request");
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return !m_Queue.empty() || m_Closed; });
    // An empty queue after the wait can only mean that Close was called; items still queued are
    // delivered first.
    if (m_Queue.empty())
        throw ConnectionDroppedException(m_SourceId);
    source = m_SourceId;
    item = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_Condition.notify_all();
    return true;
}

bool ScpiRequestMock::Dequeue(int&, std::shared_ptr<ScpiRequestItem>&, int)
{
    throw std::runtime_error("Timed dequeue is not implemented in this debug class");
}

bool ScpiRequestMock::Enqueue(int, std::shared_ptr<ScpiResponseItem>)
{
    Debug("SCPI Source: ignoring enqueued response");
    return true;
}

} // namespace VeltraneInstrument
