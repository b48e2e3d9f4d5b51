#pragma once

#include "IScpiResponseDataSink.h"
#include "IScpiResponseDataSource.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
//
// A small complete answer (at most DirectBytes) of a source whose reader
// waits with nothing in hand goes to the source's message writer, if it has
// one, on the enqueuer's thread, and the reader is not woken; not while the
// other-work probe says that another source waits for the dispatcher, whose
// time their answers would then cost, nor while the writer is not ready.
//
// A source whose answers pile up unread (BacklogItems or BacklogBytes queued)
// is reported to the backlog listener as backlogged, and as free again once
// its reader has taken it down to half of that: the request scheduler then
// gives it no new transaction meanwhile, so the dispatcher never waits for
// room that a reader who does not read would have to make. A source whose
// queue holds less than that share is never kept waiting by the totals (the
// answers other sources leave unread): the totals may pass their bounds by at
// most one share per source.
//
// A single message larger than the room its reader leaves waits for that
// reader on the enqueuer's thread; with a hand-over set (SetHandOver), the
// dispatcher lets another thread serve the other sources while it waits.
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
    // A source is backlogged from this many queued items or bytes on (a share
    // of the totals that 128 and more sources cannot fill).
    static constexpr uint32_t BacklogItems = 4096;
    static constexpr uint32_t BacklogBytes = 256 * 1024;
    // Told (source, true) when a source becomes backlogged and (source, false)
    // when it is free again or released; called with the scheduler's mutex
    // held, so it must not call back into this scheduler. Set before use.
    using BacklogListener = std::function<void(int source, bool backlogged)>;
    // The largest answer, in bytes and items, that goes to a message writer.
    static constexpr uint32_t DirectBytes = 1024;
    static constexpr std::size_t DirectItems = 64;
    // Tells whether a source other than the given one waits for the
    // dispatcher; called with the scheduler's mutex held, like the backlog
    // listener.
    using OtherWorkProbe = std::function<bool(int source)>;
    // An enqueue that must wait for room first offers the dispatcher's role
    // to another thread (true when it was taken over, so that other sources
    // are served meanwhile), and takes it back before the item is queued or
    // dropped. Called on the enqueuer's thread without the scheduler's mutex.
    using HandOver = std::function<bool()>;
    using TakeBack = std::function<void()>;
    // While an enqueue waits in place (its offer was refused), it offers again
    // after this long.
    static constexpr int HandOverRetryMs = 100;

    ScpiResponseDataScheduler();
    // The enqueue wait is set shorter by tests and by the simulated firmware.
    explicit ScpiResponseDataScheduler(int enqueueWaitMs);
    ~ScpiResponseDataScheduler() override;

    ScpiResponseDataScheduler(const ScpiResponseDataScheduler&) = delete;
    ScpiResponseDataScheduler& operator=(const ScpiResponseDataScheduler&) = delete;

    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item) override;
    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs) override;
    bool Enqueue(int source, std::shared_ptr<ScpiResponseItem> item) override;
    void SetMessageWriter(int source, std::shared_ptr<IScpiMessageWriter> writer) override;

    // For diagnostics: whether the source has a queue, and the totals over all queues.
    bool HasSource(int source) const;
    uint32_t GetTotalItems() const;
    uint32_t GetTotalBytes() const;

    // True when the source has no queued response and no part of an answer
    // in progress (also for a source that is not registered).
    bool IsSourceIdle(int source) const;

    // For diagnostics: whether a reader of the source waits for an item.
    bool HasWaitingReader(int source) const;

    void SetBacklogListener(BacklogListener listener);
    void SetOtherWorkProbe(OtherWorkProbe probe);
    void SetHandOver(HandOver handOver, TakeBack takeBack);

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
        bool m_Backlogged = false;
        // The last item the reader took ended a message (or it took none yet).
        bool m_ReaderAtMessageStart = true;
        std::shared_ptr<IScpiMessageWriter> m_Writer;
    };

    using SourceMap = std::map<int, SourceQueue>;

    bool Fits(const SourceQueue& queue, uint32_t size) const;
    // Whether the queue, which has just got the end of a message, goes to its writer.
    bool GoesToWriter(int source, const SourceQueue& queue) const;
    // Takes every item out of the queue, with the mutex held.
    std::vector<std::shared_ptr<ScpiResponseItem>> TakeAll(SourceQueue& queue);
    bool DequeueItem(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs);
    // Waits on the source's item condition (without limit for Untimed).
    void WaitForItem(std::unique_lock<std::mutex>& lock, SourceMap::iterator position, long long timeoutMs);
    // Releases the lock and wakes the enqueuers waiting for room, if any.
    void UnlockAndWakeEnqueuers(std::unique_lock<std::mutex>& lock);
    // Reports a change of the source's backlog state; with the mutex held.
    void UpdateBacklog(int source, SourceQueue& queue);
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
    BacklogListener m_BacklogListener;
    OtherWorkProbe m_OtherWorkProbe;
    HandOver m_HandOver;
    TakeBack m_TakeBack;
};

} // namespace VeltraneInstrument
