#include "ScpiResponseDataScheduler.h"

#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "SchedulerLocking.h"
#include "ScpiResponseItem.h"
#include "ScpiResponseItemFunctions.h"

#include <algorithm>

namespace VeltraneInstrument
{

ScpiResponseDataScheduler::ScpiResponseDataScheduler() : ScpiResponseDataScheduler(DefaultEnqueueWaitMs)
{
}

ScpiResponseDataScheduler::ScpiResponseDataScheduler(int enqueueWaitMs) : m_EnqueueWaitMs(enqueueWaitMs)
{
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    m_AllocatedConnection = registry.ConnectAllocated([this](int source) { RegisterSource(source); });
    m_ReleasedConnection = registry.ConnectReleased([this](int source) { UnregisterSource(source); });
}

ScpiResponseDataScheduler::~ScpiResponseDataScheduler()
{
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    registry.DisconnectAllocated(m_AllocatedConnection);
    registry.DisconnectReleased(m_ReleasedConnection);
}

bool ScpiResponseDataScheduler::Fits(const SourceQueue& queue, uint32_t size) const
{
    if (queue.m_Items.size() > MaxItemsPerSource || uint64_t(queue.m_Bytes) + size > MaxBytesPerSource)
        return false;
    if (m_TotalItems <= MaxItemsInTotal && uint64_t(m_TotalBytes) + size <= MaxBytesInTotal)
        return true;
    // The answers that others leave unread never keep a source whose own
    // queue stays within its share waiting: only its reader makes room for it.
    return queue.m_Items.size() < BacklogItems && uint64_t(queue.m_Bytes) + size <= BacklogBytes;
}

bool ScpiResponseDataScheduler::Enqueue(int source, std::shared_ptr<ScpiResponseItem> item)
{
    // An item larger than a whole queue could never be taken.
    if (!item || item->GetSize() > MaxBytesPerSource)
        return false;
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const uint32_t size = item->GetSize();
    const Clock::time_point start = Clock::now();
    const bool transactionEnd = IsEndOfTransactionResponse(item.get());
    // Set while another thread serves the other sources for this one's
    // dispatcher; the role is taken back before the item is queued or dropped.
    // (Set once before use, so called without the mutex.)
    const bool mayHandOver = static_cast<bool>(m_HandOver);
    bool handedOver = false;
    Clock::time_point nextOffer = start;
    const auto takeBack = [&] {
        if (!handedOver)
            return false;
        handedOver = false;
        lock.unlock();
        m_TakeBack();
        lock = LockSpinning(m_Mutex);
        return true;
    };
    for (;;)
    {
        const auto position = m_Sources.find(source);
        if (position == m_Sources.end())
        {
            if (takeBack())
                continue;
            return false;
        }
        SourceQueue& queue = position->second;
        if (transactionEnd)
        {
            // Always closes a message of which something was queued.
            const bool queueIt = queue.m_MessageQueued || Fits(queue, size);
            queue.m_MessageQueued = false;
            queue.m_DroppingMessage = false;
            if (!queueIt)
                return false;
            break;
        }
        if (queue.m_DroppingMessage)
            return false;
        if (Fits(queue, size))
        {
            // The room may be gone again once the role is back.
            if (takeBack())
                continue;
            queue.m_MessageQueued = true;
            break;
        }
        const long long elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const long long remaining = m_EnqueueWaitMs - elapsed;
        if (remaining <= 0)
        {
            if (takeBack())
                continue;
            queue.m_DroppingMessage = true;
            Logger::Error("Scheduler drops response due to timeout");
            UnlockAndWakeEnqueuers(lock);
            return false;
        }
        // Readers asleep over a part of a message must make the room.
        if (queue.m_WaitingReaders > 0)
            queue.m_ItemCondition->notify_all();
        long long wait = remaining;
        if (mayHandOver && !handedOver)
        {
            if (Clock::now() >= nextOffer)
            {
                lock.unlock();
                handedOver = m_HandOver();
                lock = LockSpinning(m_Mutex);
                nextOffer = Clock::now() + std::chrono::milliseconds(HandOverRetryMs);
                continue;
            }
            wait = std::min<long long>(remaining, HandOverRetryMs);
        }
        ++m_WaitingEnqueuers;
        m_RoomCondition.wait_for(lock, std::chrono::milliseconds(wait));
        --m_WaitingEnqueuers;
    }
    SourceQueue& queue = m_Sources.at(source);
    queue.m_Items.push_back(Entry{std::move(item), size});
    queue.m_Bytes += size;
    m_TotalBytes += size;
    ++m_TotalItems;
    if (!queue.m_Backlogged && (queue.m_Items.size() >= BacklogItems || queue.m_Bytes >= BacklogBytes))
        UpdateBacklog(source, queue);
    if (transactionEnd && GoesToWriter(source, queue))
    {
        const std::shared_ptr<IScpiMessageWriter> writer = queue.m_Writer;
        const std::vector<std::shared_ptr<ScpiResponseItem>> items = TakeAll(queue);
        UnlockAndWakeEnqueuers(lock);
        writer->Write(items);
        return true;
    }
    // Only the source's readers can use the item, and a waiting reader is
    // woken only for what is worth a write: the end of a message, or a queue
    // that has grown large. What comes before stays queued for it, which saves
    // the dispatcher a wake-up and a hand-over of the mutex for every value and
    // marker. Woken readers need the mutex: let it go first.
    const bool worthWaking = transactionEnd || queue.m_Bytes >= ReaderWakeBytes;
    const std::shared_ptr<std::condition_variable> readers =
        queue.m_WaitingReaders > 0 && worthWaking ? queue.m_ItemCondition : nullptr;
    lock.unlock();
    if (readers)
        readers->notify_all();
    return true;
}

bool ScpiResponseDataScheduler::GoesToWriter(int source, const SourceQueue& queue) const
{
    // A reader that waits at the start of a message has sent all it had, so
    // the writer's bytes come right after its own on the stream.
    return queue.m_Writer && queue.m_WaitingReaders > 0 && queue.m_ReaderAtMessageStart &&
           queue.m_Bytes <= DirectBytes && queue.m_Items.size() <= DirectItems &&
           !(m_OtherWorkProbe && m_OtherWorkProbe(source)) && queue.m_Writer->IsReady();
}

std::vector<std::shared_ptr<ScpiResponseItem>> ScpiResponseDataScheduler::TakeAll(SourceQueue& queue)
{
    std::vector<std::shared_ptr<ScpiResponseItem>> items;
    items.reserve(queue.m_Items.size());
    for (Entry& entry : queue.m_Items)
        items.push_back(std::move(entry.m_Item));
    m_TotalItems -= static_cast<uint32_t>(queue.m_Items.size());
    m_TotalBytes -= queue.m_Bytes;
    queue.m_Items.clear();
    queue.m_Bytes = 0;
    return items;
}

void ScpiResponseDataScheduler::SetMessageWriter(int source, std::shared_ptr<IScpiMessageWriter> writer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position != m_Sources.end())
        position->second.m_Writer = std::move(writer);
}

bool ScpiResponseDataScheduler::HasSource(int source) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sources.count(source) != 0;
}

uint32_t ScpiResponseDataScheduler::GetTotalItems() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TotalItems;
}

uint32_t ScpiResponseDataScheduler::GetTotalBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TotalBytes;
}

bool ScpiResponseDataScheduler::HasWaitingReader(int source) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto position = m_Sources.find(source);
    return position != m_Sources.end() && position->second.m_WaitingReaders > 0;
}

bool ScpiResponseDataScheduler::IsSourceIdle(int source) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto position = m_Sources.find(source);
    return position == m_Sources.end() ||
           (position->second.m_Items.empty() && !position->second.m_MessageQueued);
}

bool ScpiResponseDataScheduler::Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item)
{
    return DequeueItem(source, item, Untimed);
}

bool ScpiResponseDataScheduler::Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs)
{
    return DequeueItem(source, item, std::max(timeoutMs, 0));
}

bool ScpiResponseDataScheduler::DequeueItem(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const Clock::time_point start = Clock::now();
    for (;;)
    {
        const auto position = m_Sources.find(source);
        if (position == m_Sources.end())
            return false;
        SourceQueue& queue = position->second;
        if (!queue.m_Items.empty())
        {
            Entry entry = std::move(queue.m_Items.front());
            queue.m_Items.pop_front();
            queue.m_Bytes -= entry.m_Size;
            m_TotalBytes -= entry.m_Size;
            --m_TotalItems;
            queue.m_ReaderAtMessageStart = IsEndOfTransactionResponse(entry.m_Item.get());
            if (queue.m_Backlogged && queue.m_Items.size() <= BacklogItems / 2 && queue.m_Bytes <= BacklogBytes / 2)
                UpdateBacklog(source, queue);
            UnlockAndWakeEnqueuers(lock);
            item = std::move(entry.m_Item);
            return true;
        }
        if (timeoutMs == Untimed)
        {
            WaitForItem(lock, position, Untimed);
            continue;
        }
        const long long remaining =
            timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (remaining <= 0)
            return false;
        WaitForItem(lock, position, remaining);
    }
}

void ScpiResponseDataScheduler::WaitForItem(std::unique_lock<std::mutex>& lock, SourceMap::iterator position,
                                            long long timeoutMs)
{
    // The record may be erased while the reader waits: the reader keeps the
    // condition, and counts itself out only of the record it counted itself in.
    const int source = position->first;
    const std::shared_ptr<std::condition_variable> condition = position->second.m_ItemCondition;
    ++position->second.m_WaitingReaders;
    if (timeoutMs == Untimed)
        condition->wait(lock);
    else
        condition->wait_for(lock, std::chrono::milliseconds(timeoutMs));
    const auto after = m_Sources.find(source);
    if (after != m_Sources.end() && after->second.m_ItemCondition == condition)
        --after->second.m_WaitingReaders;
}

void ScpiResponseDataScheduler::UnlockAndWakeEnqueuers(std::unique_lock<std::mutex>& lock)
{
    const bool waiting = m_WaitingEnqueuers > 0;
    lock.unlock();
    if (waiting)
        m_RoomCondition.notify_all();
}

void ScpiResponseDataScheduler::SetBacklogListener(BacklogListener listener)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_BacklogListener = std::move(listener);
}

void ScpiResponseDataScheduler::SetOtherWorkProbe(OtherWorkProbe probe)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OtherWorkProbe = std::move(probe);
}

void ScpiResponseDataScheduler::SetHandOver(HandOver handOver, TakeBack takeBack)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_HandOver = std::move(handOver);
    m_TakeBack = std::move(takeBack);
}

void ScpiResponseDataScheduler::UpdateBacklog(int source, SourceQueue& queue)
{
    queue.m_Backlogged = !queue.m_Backlogged;
    if (m_BacklogListener)
        m_BacklogListener(source, queue.m_Backlogged);
}

void ScpiResponseDataScheduler::RegisterSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    m_Sources.emplace(source, SourceQueue());
    UnlockAndWakeEnqueuers(lock);
}

void ScpiResponseDataScheduler::UnregisterSource(int source)
{
    std::unique_lock<std::mutex> lock = LockSpinning(m_Mutex);
    const auto position = m_Sources.find(source);
    if (position == m_Sources.end())
        return;
    m_TotalItems -= static_cast<uint32_t>(position->second.m_Items.size());
    m_TotalBytes -= position->second.m_Bytes;
    if (position->second.m_Backlogged)
        UpdateBacklog(source, position->second);
    // Its readers learn that it is gone, its enqueuers too, and the others
    // may find room.
    const std::shared_ptr<std::condition_variable> readers = position->second.m_ItemCondition;
    m_Sources.erase(position);
    UnlockAndWakeEnqueuers(lock);
    readers->notify_all();
}

} // namespace VeltraneInstrument
