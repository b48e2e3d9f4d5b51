#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace VeltraneInstrument
{

// The process-wide allocator of the source identifiers by which the SCPI engine tells
// its clients apart: 1, 2, 3 ... in the order of allocation, never handed out twice.
// Three signals tell the interested parts when an identifier comes into use
// (allocated), goes out of use (released) and when its source's input is to be thrown
// away (touched). Signals are emitted on the calling thread after the registry's mutex
// has been released, so a slot may take its own locks and call back into the registry.
// A disconnect returns only once that slot runs on no other thread, and the slot is
// never called after it.
class UniqueIdRegistry
{
public:
    using Slot = std::function<void(int)>;

    static UniqueIdRegistry& GetInstance();
    virtual ~UniqueIdRegistry() = default;

    UniqueIdRegistry(const UniqueIdRegistry&) = delete;
    UniqueIdRegistry& operator=(const UniqueIdRegistry&) = delete;

    // Throws OperationFailedException "No more unique IDs available" once the last
    // identifier is the largest int.
    int Allocate();
    void Release(int identifier);
    void Touch(int identifier);
    bool Contains(int identifier) const;
    int Count() const;

    boost::signals2::connection ConnectAllocated(const Slot& slot);
    boost::signals2::connection ConnectTouched(const Slot& slot);
    boost::signals2::connection ConnectReleased(const Slot& slot);
    void DisconnectAllocated(const boost::signals2::connection& connection);
    void DisconnectTouched(const boost::signals2::connection& connection);
    void DisconnectReleased(const boost::signals2::connection& connection);

protected:
    // A registry of its own whose last identifier handed out is the given one.
    explicit UniqueIdRegistry(int lastIdentifier = 0);
    // Called on a disconnecting thread when it finds the slot running on another thread,
    // just before it waits for that call to end (which cannot end before the wait has
    // begun: this runs under the slot's own lock, so it must neither emit to nor
    // disconnect that slot).
    virtual void WaitingForSlot() {}

private:
    class ConnectedSlot;
    using Signal = boost::signals2::signal<void(int)>;

    boost::signals2::connection Connect(Signal& signal, const Slot& slot);
    void Disconnect(const boost::signals2::connection& connection);

    mutable std::mutex m_Mutex;
    int m_LastIdentifier;
    std::set<int> m_Identifiers;
    Signal m_Allocated;
    Signal m_Touched;
    Signal m_Released;
    // Every slot connected through the registry, for its disconnect to wait on.
    std::vector<std::pair<boost::signals2::connection, std::shared_ptr<ConnectedSlot>>> m_Slots;
};

} // namespace VeltraneInstrument
