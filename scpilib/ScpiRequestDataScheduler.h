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
// one source's whole transaction in a row, sources taken in turn. A source is
// picked only when its transaction can run without waiting for its client: a
// whole transaction is queued. A streaming source (TCP, serial) is also picked
// when its unfinished transaction carries so much data that it must stream
// (StreamingStartItems or StreamingStartBytes queued, or its parser waits for
// room), when its client has gone (the rest never comes), and when its client
// has sent nothing for the abandoned-transaction wait (its items are handed out
// and the transaction times out at once when they are used up). So a line
// that its client has not finished costs the other clients nothing. Sources
// come and go with the UniqueIdRegistry's
// allocated and released signals; a housekeeping thread removes closed
// sources and drops the unfinished transactions that non-streaming sources
// abandoned.
//
// No source can crowd out the others: a streaming source holds at most
// MaxStreamingItemsPerSource items and MaxStreamingBytesPerSource bytes (a
// share of the totals that 128 and more of them cannot fill), the source being
// served may always queue the rest of its transaction (it does not wait for
// room that only its own transaction can make), a source whose answers nobody
// reads is held (HoldSource: it gets no new transaction until it is let go),
// and a closed source takes no more items (its queued transactions are still
// handed out).
//
// The dispatcher waits on a condition of its own, each source's enqueuers
// waiting for room in its queue on one of the source's, and enqueuers waiting
// for room in the totals on another. An enqueue wakes the dispatcher only when
// it waits for what the item brings (an item of the source served, or a source
// becoming ready), a dequeue wakes only the enqueuers of its source (a
// streaming one once a quarter of its queue is free) and those waiting for the
// totals; the rarer changes wake whoever waits. Before it sleeps the
// dispatcher watches for a change for a moment.
class ScpiRequestDataScheduler : public IScpiRequestDataSource, public IScpiRequestDataSink
{
public:
    static constexpr uint32_t MaxItemsPerSource = 99999;    // accepted while the queue holds at most this
    static constexpr uint32_t MaxBytesPerSource = 33554432; // 32 MiB
    static constexpr uint32_t MaxItemsInTotal = 999999;     // accepted while the total is at most this
    static constexpr uint32_t MaxBytesInTotal = 50331648;   // 48 MiB
    // A streaming source's share: its parser waits while the queue holds this
    // many items or bytes (an item larger than that alone is taken into an
    // empty queue).
    static constexpr uint32_t MaxStreamingItemsPerSource = 4096;
    static constexpr uint32_t MaxStreamingBytesPerSource = 256 * 1024;
    // An unfinished transaction of a streaming source that holds this many
    // items or bytes is handed out while the rest is on its way: a quarter of
    // the share, so its parser goes on filling the queue meanwhile.
    static constexpr uint32_t StreamingStartItems = MaxStreamingItemsPerSource / 4;
    static constexpr uint32_t StreamingStartBytes = MaxStreamingBytesPerSource / 4;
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

    // True when the source has no queued request and no transaction of it is
    // being handed out (also for a source that is not registered).
    bool IsSourceIdle(int source) const;

    // True when a source other than the given one has requests that the
    // dispatcher could take up next.
    bool HasOtherReadySource(int source) const;

    // A held source gets no new transaction (the one being handed out goes
    // on); its items still queue within its limits. The response side holds a
    // source whose answers pile up unread. Nothing for an unknown source.
    void HoldSource(int source, bool held);

    // The transaction being handed out rests while its dispatcher waits for
    // room for an answer, and another dispatcher thread serves the others
    // meanwhile: the parked source gets no other transaction, and its items
    // queue as those of the source served do. Resume serves it again; only
    // between two transactions. Both do nothing when their premise fails.
    void ParkServedSource(int source);
    void ResumeParkedSource(int source);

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
        bool m_Held = false;
        // Its transaction is being handed out, but rests (ParkServedSource).
        bool m_Parked = false;
        // A streaming source's unfinished transaction whose client fell
        // silent: handed out, it times out as soon as its items are used up.
        bool m_Overdue = false;
        // Enqueuers of this source waiting for room, in its queue or in the
        // totals: the transaction they carry must stream.
        int m_BlockedEnqueuers = 0;
        // Enqueuers waiting for room in this queue; shared, as one may still
        // be leaving the wait when the record is erased.
        std::shared_ptr<std::condition_variable> m_RoomCondition = std::make_shared<std::condition_variable>();
        int m_WaitingEnqueuers = 0;
    };

    using SourceMap = std::map<int, SourceQueue>;

    bool EnqueueItem(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs);
    bool DequeueItem(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs);
    bool SelectNextSource(std::unique_lock<std::mutex>& lock, int timeoutMs);
    // Waits on the condition, counted among its waiters (without limit for Untimed).
    static void Wait(std::condition_variable& condition, int& waiters, std::unique_lock<std::mutex>& lock,
                     long long timeoutMs);
    // Waits for room in the source's queue (without limit for Untimed).
    void WaitForSourceRoom(std::unique_lock<std::mutex>& lock, SourceMap::iterator position, long long timeoutMs);
    // Wakes the enqueuers of the source, if any wait.
    static void WakeSourceEnqueuers(SourceQueue& queue);
    // Wakes whoever waits; with the mutex held.
    void WakeWaiters();
    // Releases the mutex and wakes whoever waits.
    void UnlockAndWakeWaiters(std::unique_lock<std::mutex>& lock);
    void WaitForScheduledSource(std::unique_lock<std::mutex>& lock);
    // The dispatcher's wait: watches for a change for a moment, then sleeps
    // (without limit for Untimed); returns for the caller to look again.
    void WaitForDispatch(std::unique_lock<std::mutex>& lock, long long timeoutMs);
    static bool FitsSource(const SourceQueue& queue, uint32_t size);
    bool FitsTotals(uint32_t size) const;
    // The source being served takes the rest of its transaction beyond the
    // totals: only the dispatcher, which waits for it, could make that room.
    bool MayPassTotals(int source, const SourceQueue& queue) const;
    // Whether the source's transaction is being handed out, or rests.
    bool IsInTransaction(int source, const SourceQueue& queue) const;
    // Whether a dequeue has left enough room to wake the source's enqueuers.
    static bool HasRoomToWake(const SourceQueue& queue);
    bool DropUnfinishedTransaction(SourceQueue& queue);
    void EraseSource(SourceMap::iterator position);
    void TouchSource(std::unique_lock<std::mutex>& lock, int source);
    void RegisterSource(int source);
    void UnregisterSource(int source);
    void RemoveClosedSources();

    static bool IsReady(const SourceQueue& queue);
    // Whether a streaming source's unfinished transaction may be handed out.
    static bool MustStream(const SourceQueue& queue);
    static long long ElapsedMs(Clock::time_point since);

    const ScpiRequestSchedulerSettings m_Settings;
    mutable std::mutex m_Mutex;
    std::condition_variable m_DequeueCondition; // the dispatcher's
    std::condition_variable m_TotalsCondition;  // enqueuers waiting for room in the totals
    int m_WaitingDequeuers = 0;
    // Counts the changes that can concern a waiting dispatcher.
    std::atomic<uint64_t> m_Changes{0};
    int m_WaitingForTotals = 0;
    int m_WaitingEnqueuers = 0; // for room in a source's queue, all sources
    SourceMap m_Sources;
    bool m_Serving = false;
    int m_CurrentSource = 0;
    uint32_t m_TotalItems = 0;
    uint32_t m_TotalBytes = 0;
    boost::signals2::connection m_AllocatedConnection;
    boost::signals2::connection m_ReleasedConnection;
    std::condition_variable m_StopCondition;
    std::atomic<bool> m_Stop{false};
    // The queues held FloodItems or more: the heap is given back once they
    // hold fewer than ReturnMemoryItems, on that housekeeping pass and the next
    // ones up to ReturnMemoryPasses in all, since the answers and error queues
    // of departed clients are freed a little after their requests.
    static constexpr uint32_t FloodItems = 65536;
    static constexpr uint32_t ReturnMemoryItems = 1024;
    static constexpr unsigned ReturnMemoryPasses = 8;
    unsigned m_ReturnMemoryPasses = 0;
    std::thread m_HousekeepingThread;
};

} // namespace VeltraneInstrument
