#include "ScpiRequestDataScheduler.h"

#include "common/InvalidOperationException.h"
#include "common/UniqueIdRegistry.h"
#include "ConnectionDroppedException.h"
#include "ConnectionTimeoutException.h"
#include "SchedulerLocking.h"
#include "ScpiRequestItem.h"
#include "ScpiRequestItemFunctions.h"

#include <algorithm>

#include <malloc.h>

namespace VeltraneInstrument
{

ScpiRequestDataScheduler::ScpiRequestDataScheduler() : ScpiRequestDataScheduler(ScpiRequestSchedulerSettings())
{
}

ScpiRequestDataScheduler::ScpiRequestDataScheduler(const ScpiRequestSchedulerSettings& settings)
    : m_Settings(settings)
{
    m_HousekeepingThread = std::thread([this] { RemoveClosedSources(); });
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    m_AllocatedConnection = registry.ConnectAllocated([this](int source) { RegisterSource(source); });
    m_ReleasedConnection = registry.ConnectReleased([this](int source) { UnregisterSource(source); });
}

ScpiRequestDataScheduler::~ScpiRequestDataScheduler()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_StopCondition.notify_all();
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    registry.DisconnectAllocated(m_AllocatedConnection);
    registry.DisconnectReleased(m_ReleasedConnection);
    m_HousekeepingThread.join();
}

bool ScpiRequestDataScheduler::HasSource(int source) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sources.count(source) != 0;
}

uint32_t ScpiRequestDataScheduler::GetTotalItems() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TotalItems;
}

uint32_t ScpiRequestDataScheduler::GetTotalBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TotalBytes;
}

bool ScpiRequestDataScheduler::IsSourceIdle(int source) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position == m_Sources.end())
        return !(m_Serving && m_CurrentSource == source);
    return !IsInTransaction(source, position->second) && position->second.m_Items.empty();
}

bool ScpiRequestDataScheduler::HasOtherReadySource(int source) const
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    return std::any_of(m_Sources.begin(), m_Sources.end(), [source](const SourceMap::value_type& entry) {
        return entry.first != source && IsReady(entry.second);
    });
}

bool ScpiRequestDataScheduler::Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item)
{
    return DequeueItem(source, item, Untimed);
}

bool ScpiRequestDataScheduler::Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs)
{
    return DequeueItem(source, item, std::max(timeoutMs, 0));
}

bool ScpiRequestDataScheduler::Enqueue(int source, std::shared_ptr<ScpiRequestItem> item)
{
    return EnqueueItem(source, std::move(item), Untimed);
}

bool ScpiRequestDataScheduler::Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs)
{
    return EnqueueItem(source, std::move(item), std::max(timeoutMs, 0));
}

void ScpiRequestDataScheduler::SetStreaming(int source, bool streaming)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position == m_Sources.end())
        throw InvalidOperationException("Cannot enable SCPI streaming (requested source ID is not registered)");
    position->second.m_Streaming = streaming;
    position->second.m_LastArrival = Clock::now();
    WakeWaiters();
}

long long ScpiRequestDataScheduler::ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool ScpiRequestDataScheduler::FitsSource(const SourceQueue& queue, uint32_t size)
{
    if (queue.m_Streaming)
        return queue.m_Items.empty() ||
               (queue.m_Items.size() < MaxStreamingItemsPerSource &&
                (size == 0 || uint64_t(queue.m_Bytes) + size <= MaxStreamingBytesPerSource));
    return queue.m_Items.size() <= MaxItemsPerSource && uint64_t(queue.m_Bytes) + size <= MaxBytesPerSource;
}

bool ScpiRequestDataScheduler::HasRoomToWake(const SourceQueue& queue)
{
    // A streaming source's parser refills a quarter of its queue at a time
    // rather than being woken for every item taken.
    if (!queue.m_Streaming)
        return true;
    return queue.m_Items.size() <= MaxStreamingItemsPerSource / 4 * 3 &&
           queue.m_Bytes <= MaxStreamingBytesPerSource / 4 * 3;
}

bool ScpiRequestDataScheduler::MayPassTotals(int source, const SourceQueue& queue) const
{
    return IsInTransaction(source, queue) && queue.m_CompleteTransactions == 0;
}

bool ScpiRequestDataScheduler::IsInTransaction(int source, const SourceQueue& queue) const
{
    return queue.m_Parked || (m_Serving && source == m_CurrentSource);
}

bool ScpiRequestDataScheduler::FitsTotals(uint32_t size) const
{
    return m_TotalItems <= MaxItemsInTotal && uint64_t(m_TotalBytes) + size <= MaxBytesInTotal;
}

bool ScpiRequestDataScheduler::EnqueueItem(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs)
{
    // An item larger than a whole queue could never be taken.
    if (!item || item->GetSize() > MaxBytesPerSource)
        return false;
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const uint32_t size = item->GetSize();
    const Clock::time_point start = timeoutMs == Untimed ? Clock::time_point() : Clock::now();
    auto position = m_Sources.find(source);
    if (position == m_Sources.end())
        return false;
    const unsigned int timeOutCuts = position->second.m_TimeOutCuts;
    const unsigned int abandonCuts = position->second.m_AbandonCuts;
    for (;;)
    {
        position = m_Sources.find(source);
        if (position == m_Sources.end())
            return false;
        SourceQueue& queue = position->second;
        // The transaction this item belongs to was given up on while the
        // enqueue waited: the item goes with it.
        if (queue.m_AbandonCuts != abandonCuts)
            return false;
        if (queue.m_TimeOutCuts != timeOutCuts || queue.m_Touching)
            return true;
        // Nobody reads a closed source's parser any more.
        if (queue.m_Closed)
            return false;
        const bool fitsSource = FitsSource(queue, size);
        const bool fitsTotals = fitsSource && (FitsTotals(size) || MayPassTotals(source, queue));
        if (fitsTotals)
            break;
        if (!fitsSource && !queue.m_Streaming && queue.m_CompleteTransactions == 0)
        {
            // A full queue without a transaction end can never be picked.
            DropUnfinishedTransaction(queue);
            WakeWaiters();
            TouchSource(lock, source);
            return false;
        }
        long long remaining = Untimed;
        if (timeoutMs != Untimed)
        {
            remaining = timeoutMs - ElapsedMs(start);
            if (remaining <= 0)
            {
                // The parser drops the rest of this message; what is queued
                // of it must not be handed out half.
                if (!queue.m_Streaming && DropUnfinishedTransaction(queue))
                    WakeWaiters();
                return false;
            }
        }
        // A streaming source whose parser waits for room must stream.
        const bool wasReady = IsReady(queue);
        const std::shared_ptr<std::condition_variable> record = queue.m_RoomCondition;
        ++queue.m_BlockedEnqueuers;
        if (!wasReady && !m_Serving && IsReady(queue))
            WakeWaiters();
        if (fitsSource)
            Wait(m_TotalsCondition, m_WaitingForTotals, lock, remaining);
        else
            WaitForSourceRoom(lock, position, remaining);
        const auto after = m_Sources.find(source);
        if (after != m_Sources.end() && after->second.m_RoomCondition == record)
            --after->second.m_BlockedEnqueuers;
    }
    SourceQueue& queue = position->second;
    const bool transactionEnd = IsScpiTransactionEnd(item.get());
    queue.m_Items.push_back(Entry{std::move(item), size, transactionEnd});
    if (transactionEnd)
        ++queue.m_CompleteTransactions;
    queue.m_Bytes += size;
    queue.m_LastArrival = Clock::now();
    // A client that sends again is no longer silent (the transaction being
    // handed out stays overdue: its dispatcher does not wait for it again).
    if (!IsInTransaction(source, queue))
        queue.m_Overdue = false;
    m_TotalBytes += size;
    ++m_TotalItems;
    if (m_TotalItems >= FloodItems)
        m_ReturnMemoryPasses = ReturnMemoryPasses;
    // An item never makes room; it concerns the dispatcher only when that
    // waits for the source served or for any source to become ready. The
    // woken dispatcher needs the mutex: let it go first.
    const bool concernsDispatcher = m_Serving ? source == m_CurrentSource : IsReady(queue);
    if (concernsDispatcher)
        m_Changes.fetch_add(1, std::memory_order_release);
    const bool wakeDispatcher = concernsDispatcher && m_WaitingDequeuers > 0;
    lock.unlock();
    if (wakeDispatcher)
        m_DequeueCondition.notify_all();
    return true;
}

bool ScpiRequestDataScheduler::DequeueItem(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    if (m_Serving)
        WaitForScheduledSource(lock);
    else if (!SelectNextSource(lock, timeoutMs))
        return false;
    SourceQueue& queue = m_Sources.at(m_CurrentSource);
    Entry entry = std::move(queue.m_Items.front());
    queue.m_Items.pop_front();
    if (entry.m_TransactionEnd)
    {
        --queue.m_CompleteTransactions;
        queue.m_Overdue = false;
        m_Serving = false;
    }
    queue.m_Bytes -= entry.m_Size;
    m_TotalBytes -= entry.m_Size;
    --m_TotalItems;
    source = m_CurrentSource;
    // Only the source's own enqueuers and those waiting for the totals can use
    // the room; woken threads need the mutex: let it go first.
    m_Changes.fetch_add(1, std::memory_order_release);
    const std::shared_ptr<std::condition_variable> enqueuers =
        queue.m_WaitingEnqueuers > 0 && HasRoomToWake(queue) ? queue.m_RoomCondition : nullptr;
    const bool dequeuers = m_WaitingDequeuers > 0;
    const bool totals = m_WaitingForTotals > 0;
    lock.unlock();
    if (enqueuers)
        enqueuers->notify_all();
    if (totals)
        m_TotalsCondition.notify_all();
    if (dequeuers)
        m_DequeueCondition.notify_all();
    item = std::move(entry.m_Item);
    return true;
}

bool ScpiRequestDataScheduler::IsReady(const SourceQueue& queue)
{
    if (queue.m_Held || queue.m_Parked)
        return false;
    return queue.m_CompleteTransactions > 0 || (queue.m_Streaming && !queue.m_Items.empty() && MustStream(queue));
}

bool ScpiRequestDataScheduler::MustStream(const SourceQueue& queue)
{
    // Its client has gone or fell silent, or it carries more than a streaming
    // source may queue: nothing is gained by waiting for the rest.
    return queue.m_Closed || queue.m_Overdue || queue.m_BlockedEnqueuers > 0 ||
           queue.m_Items.size() >= StreamingStartItems || queue.m_Bytes >= StreamingStartBytes;
}

bool ScpiRequestDataScheduler::SelectNextSource(std::unique_lock<std::mutex>& lock, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    for (;;)
    {
        if (m_Serving)
            return true;
        // One pass in ascending order, starting after the source served last
        // and visiting that one last.
        const auto isReady = [](const SourceMap::value_type& entry) { return IsReady(entry.second); };
        const auto after = m_Sources.upper_bound(m_CurrentSource);
        auto ready = std::find_if(after, m_Sources.end(), isReady);
        if (ready == m_Sources.end())
        {
            ready = std::find_if(m_Sources.begin(), after, isReady);
            if (ready == after)
                ready = m_Sources.end();
        }
        if (ready != m_Sources.end())
        {
            m_Serving = true;
            m_CurrentSource = ready->first;
            // Its enqueuers may now pass the totals.
            if (m_WaitingForTotals > 0)
                m_TotalsCondition.notify_all();
            return true;
        }
        if (timeoutMs == Untimed)
        {
            WaitForDispatch(lock, Untimed);
            continue;
        }
        const long long remaining = timeoutMs - ElapsedMs(start);
        if (remaining <= 0)
            return false;
        WaitForDispatch(lock, remaining);
    }
}

void ScpiRequestDataScheduler::WaitForScheduledSource(std::unique_lock<std::mutex>& lock)
{
    Clock::time_point start;
    bool waited = false;
    const int source = m_CurrentSource;
    for (;;)
    {
        const auto position = m_Sources.find(source);
        if (position == m_Sources.end())
        {
            m_Serving = false;
            throw ConnectionDroppedException(source);
        }
        SourceQueue& queue = position->second;
        if (!queue.m_Items.empty())
            return;
        if (queue.m_Closed)
        {
            // Nothing can come any more to finish the transaction.
            EraseSource(position);
            m_Serving = false;
            WakeWaiters();
            throw ConnectionDroppedException(source);
        }
        if (!waited)
        {
            start = Clock::now();
            waited = true;
        }
        // A transaction handed out because its client fell silent has had
        // its wait.
        const long long remaining = queue.m_Overdue ? 0 : m_Settings.transactionWaitMs - ElapsedMs(start);
        if (remaining <= 0)
        {
            m_Serving = false;
            queue.m_Overdue = false;
            ++queue.m_TimeOutCuts;
            TouchSource(lock, source);
            throw ConnectionTimeoutException(source);
        }
        WaitForDispatch(lock, remaining);
    }
}

void ScpiRequestDataScheduler::WaitForDispatch(std::unique_lock<std::mutex>& lock, long long timeoutMs)
{
    // A busy client's next request comes a few tens of microseconds after
    // the answer to its last one: the dispatcher watches for it that long
    // before it sleeps, and an enqueue meanwhile has nobody to wake. The
    // caller looks again at what changed.
    const uint64_t seen = m_Changes.load(std::memory_order_relaxed);
    lock.unlock();
    const bool changed = WatchForChange(m_Changes, seen, DispatcherWatchMicroseconds);
    lock = LockSpinning(m_Mutex);
    if (changed || m_Changes.load(std::memory_order_relaxed) != seen)
        return;
    Wait(m_DequeueCondition, m_WaitingDequeuers, lock, timeoutMs);
}

void ScpiRequestDataScheduler::Wait(std::condition_variable& condition, int& waiters,
                                    std::unique_lock<std::mutex>& lock, long long timeoutMs)
{
    ++waiters;
    if (timeoutMs == Untimed)
        condition.wait(lock);
    else
        condition.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    --waiters;
}

void ScpiRequestDataScheduler::WakeWaiters()
{
    m_Changes.fetch_add(1, std::memory_order_release);
    if (m_WaitingDequeuers > 0)
        m_DequeueCondition.notify_all();
    if (m_WaitingForTotals > 0)
        m_TotalsCondition.notify_all();
    if (m_WaitingEnqueuers > 0)
    {
        for (auto& entry : m_Sources)
            WakeSourceEnqueuers(entry.second);
    }
}

void ScpiRequestDataScheduler::WakeSourceEnqueuers(SourceQueue& queue)
{
    if (queue.m_WaitingEnqueuers > 0)
        queue.m_RoomCondition->notify_all();
}

void ScpiRequestDataScheduler::UnlockAndWakeWaiters(std::unique_lock<std::mutex>& lock)
{
    // The rare changes: whoever waits looks again.
    WakeWaiters();
    lock.unlock();
}

void ScpiRequestDataScheduler::WaitForSourceRoom(std::unique_lock<std::mutex>& lock, SourceMap::iterator position,
                                                 long long timeoutMs)
{
    // The record may be erased while the enqueuer waits: it keeps the
    // condition, and counts itself out only of the record it counted itself in.
    const int source = position->first;
    const std::shared_ptr<std::condition_variable> condition = position->second.m_RoomCondition;
    ++position->second.m_WaitingEnqueuers;
    ++m_WaitingEnqueuers;
    if (timeoutMs == Untimed)
        condition->wait(lock);
    else
        condition->wait_for(lock, std::chrono::milliseconds(timeoutMs));
    --m_WaitingEnqueuers;
    const auto after = m_Sources.find(source);
    if (after != m_Sources.end() && after->second.m_RoomCondition == condition)
        --after->second.m_WaitingEnqueuers;
}

void ScpiRequestDataScheduler::HoldSource(int source, bool held)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position == m_Sources.end() || position->second.m_Held == held)
        return;
    position->second.m_Held = held;
    // A source let go may be the one a waiting dispatcher can pick now.
    if (!held && !m_Serving && IsReady(position->second))
        UnlockAndWakeWaiters(lock);
}

void ScpiRequestDataScheduler::ParkServedSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    if (!m_Serving || m_CurrentSource != source)
        return;
    m_Serving = false;
    const auto position = m_Sources.find(source);
    if (position != m_Sources.end())
        position->second.m_Parked = true;
    UnlockAndWakeWaiters(lock);
}

void ScpiRequestDataScheduler::ResumeParkedSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    if (m_Serving)
        return;
    // A source removed meanwhile is found gone by the next dequeue.
    m_Serving = true;
    m_CurrentSource = source;
    const auto position = m_Sources.find(source);
    if (position != m_Sources.end())
        position->second.m_Parked = false;
    UnlockAndWakeWaiters(lock);
}

bool ScpiRequestDataScheduler::DropUnfinishedTransaction(SourceQueue& queue)
{
    bool dropped = false;
    while (!queue.m_Items.empty() && !queue.m_Items.back().m_TransactionEnd)
    {
        const uint32_t size = queue.m_Items.back().m_Size;
        queue.m_Bytes -= size;
        m_TotalBytes -= size;
        --m_TotalItems;
        queue.m_Items.pop_back();
        dropped = true;
    }
    if (dropped)
        ++queue.m_AbandonCuts;
    return dropped;
}

void ScpiRequestDataScheduler::EraseSource(SourceMap::iterator position)
{
    m_TotalBytes -= position->second.m_Bytes;
    m_TotalItems -= static_cast<uint32_t>(position->second.m_Items.size());
    WakeSourceEnqueuers(position->second);
    m_Sources.erase(position);
}

void ScpiRequestDataScheduler::TouchSource(std::unique_lock<std::mutex>& lock, int source)
{
    // The touch resets the source's parser; it is made without the mutex.
    const auto position = m_Sources.find(source);
    if (position != m_Sources.end())
        position->second.m_Touching = true;
    lock.unlock();
    UniqueIdRegistry::GetInstance().Touch(source);
    lock.lock();
    // Its enqueuers learn of the cut only now that the parser has been told.
    const auto touched = m_Sources.find(source);
    if (touched != m_Sources.end())
    {
        touched->second.m_Touching = false;
        WakeSourceEnqueuers(touched->second);
    }
    if (m_WaitingForTotals > 0)
        m_TotalsCondition.notify_all();
}

void ScpiRequestDataScheduler::RegisterSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    m_Sources.emplace(source, SourceQueue());
    UnlockAndWakeWaiters(lock);
}

void ScpiRequestDataScheduler::UnregisterSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position != m_Sources.end())
    {
        if (position->second.m_Items.empty())
        {
            m_Sources.erase(position);
        }
        else
        {
            position->second.m_Closed = true;
            position->second.m_ClosedAt = Clock::now();
            // Its answers are dropped now: nothing to hold it for.
            position->second.m_Held = false;
        }
    }
    UnlockAndWakeWaiters(lock);
}

void ScpiRequestDataScheduler::RemoveClosedSources()
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    while (!m_Stop)
    {
        bool changed = false;
        std::vector<int> abandoned;
        for (auto position = m_Sources.begin(); position != m_Sources.end();)
        {
            SourceQueue& queue = position->second;
            // The unfinished last transaction of a non-streaming source is
            // never picked: drop it once its source closed or fell silent.
            const bool silent = ElapsedMs(queue.m_LastArrival) > m_Settings.abandonedTransactionMs;
            if (!queue.m_Streaming && (queue.m_Closed || silent) && DropUnfinishedTransaction(queue))
            {
                changed = true;
                if (!queue.m_Closed)
                    abandoned.push_back(position->first);
            }
            // A streaming source's unfinished line whose client fell silent
            // is handed out as it stands and then times out.
            const bool served = IsInTransaction(position->first, queue);
            if (queue.m_Streaming && silent && !served && !queue.m_Overdue && !queue.m_Items.empty() &&
                !queue.m_Items.back().m_TransactionEnd)
            {
                queue.m_Overdue = true;
                changed = true;
            }
            const bool expired = ElapsedMs(queue.m_ClosedAt) > m_Settings.closedSourceLifetimeMs;
            if (queue.m_Closed && (queue.m_Items.empty() || expired))
            {
                EraseSource(position++);
                changed = true;
            }
            else
            {
                ++position;
            }
        }
        // The parsers of the transactions given up on are reset before their
        // enqueuers learn of it, so what those were offering goes with the
        // reset message. A dispatcher waiting for a removed source learns of
        // it at once.
        for (int source : abandoned)
            TouchSource(lock, source);
        if (changed)
            WakeWaiters();
        if (m_ReturnMemoryPasses > 0 && m_TotalItems < ReturnMemoryItems)
        {
            // After a flood of requests (with their answers and errors) the
            // heap they took goes back to the system once the queues are low
            // again, and on the next few passes what was freed since.
            --m_ReturnMemoryPasses;
            lock.unlock();
            ::malloc_trim(0);
            lock = LockSpinning(m_Mutex);
        }
        m_StopCondition.wait_for(lock, std::chrono::milliseconds(m_Settings.housekeepingPeriodMs),
                                 [this] { return m_Stop.load(); });
    }
}

} // namespace VeltraneInstrument
