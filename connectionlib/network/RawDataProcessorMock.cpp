/*
 * Passes messages from a writer to a reader through a single slot, changing their bytes on the
 * way. Write waits until the slot is empty and Read until it is full, both on the same mutex and
 * condition, so each change wakes all waiters. Releasing the source id ends both waits for good.
 */
#include "network/RawDataProcessorMock.h"

#include "common/UniqueIdRegistry.h"
#include "network/SocketConnectionManager.h"

#include <algorithm>

namespace VeltraneInstrument
{

RawDataProcessorMock::RawDataProcessorMock(int sourceId) : m_SourceId(sourceId)
{
    m_ReleasedConnection = UniqueIdRegistry::GetInstance().ConnectReleased([this](int id) { SourceReleased(id); });
}

RawDataProcessorMock::~RawDataProcessorMock()
{
    // The callback captures `this`, so it is disconnected before the members it uses are
    // destroyed.
    UniqueIdRegistry::GetInstance().DisconnectReleased(m_ReleasedConnection);
}

void RawDataProcessorMock::SourceReleased(int sourceId)
{
    if (sourceId != m_SourceId)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SourceGone = true;
    m_Condition.notify_all();
}

bool RawDataProcessorMock::Write(const std::vector<char>& data, std::size_t length)
{
    length = std::min(length, data.size());
    // Checked before the lock and the wait, so a '-' aborts even while an earlier message is still
    // held.
    if (std::find(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length), '-') !=
        data.begin() + static_cast<std::ptrdiff_t>(length))
    {
        SocketConnectionManager::GetInstance().Abort();
        return false;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Condition.wait(lock, [this] { return !m_MessageHeld || m_SourceGone; });
    if (m_SourceGone)
        return false;
    m_Message.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    // "A 1" becomes "B 2": bytes up to 0x20 stay as they are, and 0xFF wraps to 0.
    for (char& c : m_Message)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20)
            c = static_cast<char>(static_cast<unsigned char>(byte + 1));
    }
    m_MessageHeld = true;
    m_Condition.notify_all();
    return true;
}

// Ignores the timeout and waits as long as the untimed form.
bool RawDataProcessorMock::Write(const std::vector<char>& data, std::size_t length, int)
{
    return Write(data, length);
}

bool RawDataProcessorMock::Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    endOfMessage = true;
    m_Condition.wait(lock, [this] { return m_MessageHeld || m_SourceGone; });
    // A message still held when the source is released is delivered first; only an empty slot
    // gives false.
    if (!m_MessageHeld)
        return false;
    out = std::make_shared<std::vector<char>>(m_Message);
    m_MessageHeld = false;
    m_Condition.notify_all();
    return true;
}

bool RawDataProcessorMock::Read(std::shared_ptr<std::vector<char>>& out, int, bool& endOfMessage)
{
    return Read(out, endOfMessage);
}

void RawDataProcessorMock::EnableTerminator(char)
{
}

void RawDataProcessorMock::DisableTerminator()
{
}

} // namespace VeltraneInstrument
