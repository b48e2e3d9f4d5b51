/*
 * Hands out ascending identifiers and announces their changes through three signals. Each slot is
 * wrapped in a ConnectedSlot shared by the signal's lambda and the m_Slots table, so that a
 * disconnect can find the wrapper and wait for the calls running in it. The registry's mutex
 * guards the counter, the live set and the table, while each wrapper guards its own running calls.
 * Disconnect first cuts the connection and takes the entry out of the table, then closes the
 * wrapper with the registry's mutex free.
 */
#include "UniqueIdRegistry.h"

#include "OperationFailedException.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <thread>

namespace VeltraneInstrument
{

// One connected slot with the calls of it that are running. Once closed it starts no
// further call, and closing waits for the calls that run on other threads (a slot may
// disconnect itself, so its own thread's call is not waited for).
class UniqueIdRegistry::ConnectedSlot
{
public:
    explicit ConnectedSlot(Slot slot) : m_Slot(std::move(slot)) {}

    void Call(int identifier)
    {
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Closed)
                return;
            // A multiset, because a slot that emits its own signal again enters twice on one
            // thread.
            m_Running.insert(std::this_thread::get_id());
        }
        // Leaves the call in a destructor, so a slot that throws is also taken off the list and
        // Close does not wait for it forever.
        struct Finished
        {
            ConnectedSlot& slot;
            ~Finished()
            {
                const std::lock_guard<std::mutex> lock(slot.m_Mutex);
                // Erasing by iterator removes one entry; erasing by value would also drop the
                // outer calls of a nested emission.
                slot.m_Running.erase(slot.m_Running.find(std::this_thread::get_id()));
                slot.m_Idle.notify_all();
            }
        } finished {*this};
        m_Slot(identifier);
    }

    // `waiting` is called, under the slot's lock, when there are calls to wait for.
    void Close(const std::function<void()>& waiting)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Set before the wait, so an emission that arrives now returns from Call.
        m_Closed = true;
        // Idle when the entries are all this thread's own: {A, A} closed from A gives 2 == 2, {A,
        // B} gives 2 != 1 and waits for B.
        const auto idle = [this] { return m_Running.size() == m_Running.count(std::this_thread::get_id()); };
        if (idle())
            return;
        waiting();
        m_Idle.wait(lock, idle);
    }

private:
    const Slot m_Slot;
    std::mutex m_Mutex;
    std::condition_variable m_Idle;
    bool m_Closed = false;
    std::multiset<std::thread::id> m_Running;
};

UniqueIdRegistry& UniqueIdRegistry::GetInstance()
{
    static UniqueIdRegistry registry;
    return registry;
}

UniqueIdRegistry::UniqueIdRegistry(int lastIdentifier) : m_LastIdentifier(lastIdentifier) {}

int UniqueIdRegistry::Allocate()
{
    int identifier = 0;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Checked before the increment, which would overflow; a failed call changes nothing.
        if (m_LastIdentifier == INT_MAX)
            throw OperationFailedException("No more unique IDs available");
        identifier = ++m_LastIdentifier;
        // Entered before the signal, so a slot asking Contains gets true.
        m_Identifiers.insert(identifier);
    }
    m_Allocated(identifier);
    return identifier;
}

void UniqueIdRegistry::Release(int identifier)
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // The erased count decides, so an unknown or already released identifier emits nothing.
        if (m_Identifiers.erase(identifier) == 0)
            return;
    }
    m_Released(identifier);
}

void UniqueIdRegistry::Touch(int identifier)
{
    if (Contains(identifier))
        m_Touched(identifier);
}

bool UniqueIdRegistry::Contains(int identifier) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Identifiers.count(identifier) != 0;
}

int UniqueIdRegistry::Count() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Identifiers.size());
}

boost::signals2::connection UniqueIdRegistry::ConnectAllocated(const Slot& slot)
{
    return Connect(m_Allocated, slot);
}

boost::signals2::connection UniqueIdRegistry::ConnectTouched(const Slot& slot)
{
    return Connect(m_Touched, slot);
}

boost::signals2::connection UniqueIdRegistry::ConnectReleased(const Slot& slot)
{
    return Connect(m_Released, slot);
}

void UniqueIdRegistry::DisconnectAllocated(const boost::signals2::connection& connection)
{
    Disconnect(connection);
}

void UniqueIdRegistry::DisconnectTouched(const boost::signals2::connection& connection)
{
    Disconnect(connection);
}

void UniqueIdRegistry::DisconnectReleased(const boost::signals2::connection& connection)
{
    Disconnect(connection);
}

boost::signals2::connection UniqueIdRegistry::Connect(Signal& signal, const Slot& slot)
{
    auto connected = std::make_shared<ConnectedSlot>(slot);
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Forget the slots that were disconnected by other means.
    m_Slots.erase(std::remove_if(m_Slots.begin(), m_Slots.end(), [](const auto& entry) { return !entry.first.connected(); }),
                  m_Slots.end());
    // The lambda shares ownership, so the wrapper outlives its table entry.
    boost::signals2::connection connection =
        signal.connect([connected](int identifier) { connected->Call(identifier); });
    m_Slots.emplace_back(connection, std::move(connected));
    return connection;
}

void UniqueIdRegistry::Disconnect(const boost::signals2::connection& connection)
{
    std::shared_ptr<ConnectedSlot> connected;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (!connection.connected())
            return;
        // A connection made elsewhere has no entry; it is cut without a wait.
        const auto entry = std::find_if(m_Slots.begin(), m_Slots.end(),
                                        [&connection](const auto& slot) { return slot.first == connection; });
        // Cut under the mutex, or a concurrent Connect could prune the entry before it is found.
        connection.disconnect();
        if (entry != m_Slots.end())
        {
            connected = std::move(entry->second);
            m_Slots.erase(entry);
        }
    }
    // Wait for calls on other threads without holding the registry's mutex.
    if (connected)
        connected->Close([this] { WaitingForSlot(); });
}

} // namespace VeltraneInstrument
