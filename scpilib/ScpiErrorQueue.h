#pragma once

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace VeltraneInstrument
{

// The SCPI error entries (code, message) of every source, kept apart per source.
// A source gets its queue when the identifier registry allocates its identifier and
// loses it, entries and all, when the identifier is released.
class ScpiErrorQueue
{
public:
    // Most entries a source's queue holds; when it is full, the oldest entries stay
    // and the last one becomes the queue-overflow entry.
    static constexpr std::size_t MaxEntries = 16384;
    static constexpr int QueueOverflowCode = -350;
    static constexpr const char* QueueOverflowMessage = "Queue overflow";

    ScpiErrorQueue();
    virtual ~ScpiErrorQueue();

    ScpiErrorQueue(const ScpiErrorQueue&) = delete;
    ScpiErrorQueue& operator=(const ScpiErrorQueue&) = delete;

    void Push(int source, int code, const std::string& message);
    // The oldest entry, removed; false with code 0 and "No Error" when there is none.
    bool Pop(int source, int& code, std::shared_ptr<std::string>& message);
    int GetCount(int source);
    bool HasErrors(int source);

private:
    struct Entry
    {
        std::shared_ptr<std::string> m_Message;
        int m_Code;
    };

    void RegisterSource(int source);
    void UnregisterSource(int source);

    std::mutex m_Mutex;
    std::map<int, std::deque<Entry>> m_Queues;
    boost::signals2::connection m_AllocatedConnection;
    boost::signals2::connection m_ReleasedConnection;
};

} // namespace VeltraneInstrument
