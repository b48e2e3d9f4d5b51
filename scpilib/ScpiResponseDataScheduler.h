#pragma once

#include "IScpiResponseDataSink.h"
#include "IScpiResponseDataSource.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace VeltraneInstrument
{

// Carries the response items from the dispatcher to the connections' formatters,
// one queue per source within fixed item and byte limits. An enqueue that finds no
// room waits at most the enqueue wait (30 s) and then drops the response; the rest
// of that response message is then dropped without waiting again, except its
// end-of-transaction item, which is always queued (it may pass the item limit by
// one) so the formatter still sees where the message ends. Sources come and go
// with the UniqueIdRegistry's allocated and released signals.
//
// Each source's readers wait on a condition of their own, and enqueuers waiting
// for room on another, so a change wakes only the threads it concerns, and
// only when one of them waits; a reader is woken for a whole message, not for
// every item of it (see ReaderWakeBytes).
class ScpiResponseDataScheduler : public IScpiResponseDataSource, public IScpiResponseDataSink
{
public:
    static constexpr uint32_t MaxItemsPerSource = 99999;
    static constexpr uint32_t MaxBytesPerSource = 33554432;
    static constexpr uint32_t MaxItemsInTotal = 999999;
    static constexpr uint32_t MaxBytesInTotal = 50331648;
    static constexpr int DefaultEnqueueWaitMs = 30000;
    // A waiting reader is woken by the end of a message, or once its queue
    // holds this many bytes, or when an enqueue has to wait for room.
    static constexpr uint32_t ReaderWakeBytes = 64 * 1024;

    ScpiResponseDataScheduler();
    // The enqueue wait is set shorter by tests and by the simulated firmware.
    explicit ScpiResponseDataScheduler(int enqueueWaitMs);
    ~ScpiResponseDataScheduler() override;

    ScpiResponseDataScheduler(const ScpiResponseDataScheduler&) = delete;
    ScpiResponseDataScheduler& operator=(const ScpiResponseDataScheduler&) = delete;

    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item) override;
    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs) override;
    bool Enqueue(int source, std::shared_ptr<ScpiResponseItem> item) override;

    // For diagnostics: whether the source has a queue, and the totals over all queues.
    bool HasSource(int source) const;
    uint32_t GetTotalItems() const;
    uint32_t GetTotalBytes() const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int Untimed = -1;

    struct Entry
    {
        std::shared_ptr<ScpiResponseItem> m_Item;
        uint32_t m_Size;
    };

    struct SourceQueue
    {
        uint32_t m_Bytes = 0;
        std::deque<Entry> m_Items;
        bool m_MessageQueued = false;   // an item of the current message was queued
        bool m_DroppingMessage = false; // an item of the current message was dropped
        // Readers waiting for an item; shared, as a reader may still be
        // leaving the wait when the record is erased.
        std::shared_ptr<std::condition_variable> m_ItemCondition = std::make_shared<std::condition_variable>();
        int m_WaitingReaders = 0;
    };

    using SourceMap = std::map<int, SourceQueue>;

    bool Fits(const SourceQueue& queue, uint32_t size) const;
    bool DequeueItem(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs);
    // Waits on the source's item condition (without limit for Untimed).
    void WaitForItem(std::unique_lock<std::mutex>& lock, SourceMap::iterator position, long long timeoutMs);
    // Releases the lock and wakes the enqueuers waiting for room, if any.
    void UnlockAndWakeEnqueuers(std::unique_lock<std::mutex>& lock);
    void RegisterSource(int source);
    void UnregisterSource(int source);

    const int m_EnqueueWaitMs;
    mutable std::mutex m_Mutex;
    std::condition_variable m_RoomCondition;
    int m_WaitingEnqueuers = 0;
    SourceMap m_Sources;
    boost::signals2::connection m_AllocatedConnection;
    boost::signals2::connection m_ReleasedConnection;
    uint32_t m_TotalItems = 0;
    uint32_t m_TotalBytes = 0;
};

} // namespace VeltraneInstrument
