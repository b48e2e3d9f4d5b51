#pragma once

#include "IScpiRequestDataSink.h"
#include "IScpiRequestDataSource.h"
#include "ScpiRequestSchedulerSettings.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VeltraneInstrument
{

// The meeting point of the request parsers of all connections and the one
// dispatcher thread. Items are queued per source; the dispatcher always gets
// one source's whole transaction in a row, sources taken in turn. A streaming
// source is picked as soon as it has an item, any other only once a whole
// transaction is queued. Sources come and go with the UniqueIdRegistry's
// allocated and released signals; a housekeeping thread removes closed
// sources and drops the unfinished transactions that non-streaming sources
// abandoned.
//
// The dispatcher waits on a condition of its own, and enqueuers waiting for
// room on another. An enqueue wakes the dispatcher only when it waits for what
// the item brings (an item of the source served, or a source becoming ready),
// and a dequeue wakes only enqueuers that wait; the rarer changes wake whoever
// waits. Before it sleeps the dispatcher watches for a change for a moment.
class ScpiRequestDataScheduler : public IScpiRequestDataSource, public IScpiRequestDataSink
{
public:
    static constexpr uint32_t MaxItemsPerSource = 99999;    // accepted while the queue holds at most this
    static constexpr uint32_t MaxBytesPerSource = 33554432; // 32 MiB
    static constexpr uint32_t MaxItemsInTotal = 999999;     // accepted while the total is at most this
    static constexpr uint32_t MaxBytesInTotal = 50331648;   // 48 MiB
    // How long the dispatcher watches for a request before it sleeps.
    static constexpr int DispatcherWatchMicroseconds = 100;

    ScpiRequestDataScheduler();
    explicit ScpiRequestDataScheduler(const ScpiRequestSchedulerSettings& settings);
    ~ScpiRequestDataScheduler() override;

    ScpiRequestDataScheduler(const ScpiRequestDataScheduler&) = delete;
    ScpiRequestDataScheduler& operator=(const ScpiRequestDataScheduler&) = delete;

    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item) override;
    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs) override;
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item) override;
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs) override;
    // InvalidOperationException for a source that is not registered.
    void SetStreaming(int source, bool streaming) override;

    // For diagnostics: whether the source has a queue, and the totals over all queues.
    bool HasSource(int source) const;
    uint32_t GetTotalItems() const;
    uint32_t GetTotalBytes() const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int Untimed = -1;

    struct Entry
    {
        std::shared_ptr<ScpiRequestItem> m_Item;
        uint32_t m_Size;
        bool m_TransactionEnd;
    };

    struct SourceQueue
    {
        bool m_Streaming = false;
        int m_CompleteTransactions = 0;
        bool m_Closed = false;
        uint32_t m_Bytes = 0;
        std::deque<Entry> m_Items;
        Clock::time_point m_ClosedAt{};
        Clock::time_point m_LastArrival{};
        // Raised whenever the source's input is given up on, so an enqueue
        // that waited across it drops its item.
        unsigned int m_TimeOutCuts = 0;
        unsigned int m_AbandonCuts = 0;
        // Its parser is being touched: what it sends until then belongs to
        // the input being given up on.
        bool m_Touching = false;
    };

    using SourceMap = std::map<int, SourceQueue>;

    bool EnqueueItem(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs);
    bool DequeueItem(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs);
    bool SelectNextSource(std::unique_lock<std::mutex>& lock, int timeoutMs);
    // Waits on the condition, counted among its waiters (without limit for Untimed).
    static void Wait(std::condition_variable& condition, int& waiters, std::unique_lock<std::mutex>& lock,
                     long long timeoutMs);
    // Wakes whoever waits; with the mutex held.
    void WakeWaiters();
    // Releases the mutex and wakes whoever waits.
    void UnlockAndWakeWaiters(std::unique_lock<std::mutex>& lock);
    void WaitForScheduledSource(std::unique_lock<std::mutex>& lock);
    // The dispatcher's wait: watches for a change for a moment, then sleeps
    // (without limit for Untimed); returns for the caller to look again.
    void WaitForDispatch(std::unique_lock<std::mutex>& lock, long long timeoutMs);
    bool FitsSource(const SourceQueue& queue, uint32_t size) const;
    bool FitsTotals(uint32_t size) const;
    bool DropUnfinishedTransaction(SourceQueue& queue);
    void EraseSource(SourceMap::iterator position);
    void TouchSource(std::unique_lock<std::mutex>& lock, int source);
    void RegisterSource(int source);
    void UnregisterSource(int source);
    void RemoveClosedSources();

    static bool IsReady(const SourceQueue& queue);
    static long long ElapsedMs(Clock::time_point since);

    const ScpiRequestSchedulerSettings m_Settings;
    mutable std::mutex m_Mutex;
    std::condition_variable m_DequeueCondition; // the dispatcher's
    std::condition_variable m_RoomCondition;    // enqueuers waiting for room
    int m_WaitingDequeuers = 0;
    // Counts the changes that can concern a waiting dispatcher.
    std::atomic<uint64_t> m_Changes{0};
    int m_WaitingEnqueuers = 0;
    SourceMap m_Sources;
    bool m_Serving = false;
    int m_CurrentSource = 0;
    uint32_t m_TotalItems = 0;
    uint32_t m_TotalBytes = 0;
    boost::signals2::connection m_AllocatedConnection;
    boost::signals2::connection m_ReleasedConnection;
    std::condition_variable m_StopCondition;
    std::atomic<bool> m_Stop{false};
    std::thread m_HousekeepingThread;
};

} // namespace VeltraneInstrument
