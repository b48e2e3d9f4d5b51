/*
 * Exercises a registry that hands out int identifiers, announces their allocation, touch and
 * release through signals, and lets slots be disconnected. All tests but the first build a
 * Registry of their own, so counts and start values do not carry over from one to the next.
 * Recorders connected as slots collect the emitted identifiers in order, and the tests compare
 * them with the calls they made. The last test runs an emission and a disconnect on two threads
 * and uses promises to force their order.
 */
#include "OperationFailedException.h"
#include "UniqueIdRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using namespace VeltraneInstrument;

namespace
{

// A registry of the test's own, starting where the test wants it; `waiting` is
// called when a disconnect starts to wait for a slot running on another thread.
class Registry : public UniqueIdRegistry
{
public:
    // The argument counts as already used: 0 makes the first Allocate return 1, and INT_MAX - 1
    // makes it return INT_MAX.
    explicit Registry(int lastIdentifier = 0) : UniqueIdRegistry(lastIdentifier) {}

    std::function<void()> waiting;

protected:
    void WaitingForSlot() override
    {
        // Calling an empty std::function throws, and most tests leave it empty.
        if (waiting)
            waiting();
    }
};

// Records the identifiers one signal was emitted with.
struct Recorder
{
    std::vector<int> identifiers;
    // The slot keeps a pointer to this recorder, which must stay alive and in place while the
    // signal can still be emitted.
    UniqueIdRegistry::Slot Slot()
    {
        return [this](int identifier) { identifiers.push_back(identifier); };
    }
};

} // namespace

TEST(UniqueIdRegistryTest, TheProcessRegistryStartsAtOne)
{
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    EXPECT_EQ(&registry, &UniqueIdRegistry::GetInstance());
    const int first = registry.Allocate();
    // Holds only while nothing else in this process has allocated from the shared instance before.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(registry.Allocate(), first + 1);
}

TEST(UniqueIdRegistryTest, IdentifiersAreNeverReused)
{
    Registry registry;
    EXPECT_EQ(registry.Allocate(), 1);
    EXPECT_EQ(registry.Allocate(), 2);
    EXPECT_EQ(registry.Allocate(), 3);
    // This leaves 1 and 3 live. The next identifier is 4, not the freed 2, so three are live
    // again.
    registry.Release(2);
    EXPECT_EQ(registry.Allocate(), 4);
    EXPECT_EQ(registry.Count(), 3);
    EXPECT_FALSE(registry.Contains(2));
    EXPECT_TRUE(registry.Contains(4));
}

TEST(UniqueIdRegistryTest, SignalsAreEmittedOnlyForLiveIdentifiers)
{
    Registry registry;
    Recorder allocated, released, touched;
    registry.ConnectAllocated(allocated.Slot());
    registry.ConnectReleased(released.Slot());
    registry.ConnectTouched(touched.Slot());

    const int first = registry.Allocate();
    const int second = registry.Allocate();
    registry.Touch(first);
    registry.Touch(first);
    EXPECT_TRUE(registry.Contains(first));
    registry.Release(first);
    // A repeated release, the 0 that is never handed out and the 99 not yet handed out must all
    // pass without an emission or an exception.
    registry.Release(first);
    registry.Release(0);
    registry.Release(99);
    registry.Touch(first);

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(allocated.identifiers, (std::vector<int> {first, second}));
    EXPECT_EQ(touched.identifiers, (std::vector<int> {first, first}));
    EXPECT_EQ(released.identifiers, std::vector<int> {first});
}

TEST(UniqueIdRegistryTest, TheLargestIntIsTheLastIdentifier)
{
    Registry registry(INT_MAX - 1);
    Recorder allocated;
    registry.ConnectAllocated(allocated.Slot());
    EXPECT_EQ(registry.Allocate(), INT_MAX);
    try
    {
        registry.Allocate();
        FAIL();
    }
    catch (const OperationFailedException& exception)
    {
        EXPECT_EQ(exception.GetMessage(), "No more unique IDs available");
    }
    // The failed call neither emitted nor added anything.
    EXPECT_EQ(allocated.identifiers, std::vector<int> {INT_MAX});
    EXPECT_EQ(registry.Count(), 1);
    registry.Release(INT_MAX);
    EXPECT_EQ(registry.Count(), 0);
}

TEST(UniqueIdRegistryTest, SlotsSeeTheNewStateAndMayCallBackIntoTheRegistry)
{
    Registry registry;
    std::vector<bool> containedWhenAllocated, containedWhenReleased;
    registry.ConnectAllocated([&](int identifier) {
        // Both calls go back into the registry during an emission. They would deadlock if it held
        // a non-recursive mutex while calling its slots.
        containedWhenAllocated.push_back(registry.Contains(identifier));
        registry.Touch(identifier);
    });
    registry.ConnectReleased([&](int identifier) { containedWhenReleased.push_back(registry.Contains(identifier)); });
    const int identifier = registry.Allocate();
    registry.Release(identifier);
    EXPECT_EQ(containedWhenAllocated, std::vector<bool> {true});
    EXPECT_EQ(containedWhenReleased, std::vector<bool> {false});
}

TEST(UniqueIdRegistryTest, ASlotConnectedLaterIsNotCalledForEarlierIdentifiers)
{
    Registry registry;
    const int early = registry.Allocate();
    Recorder allocated;
    registry.ConnectAllocated(allocated.Slot());
    const int late = registry.Allocate();
    EXPECT_EQ(allocated.identifiers, std::vector<int> {late});
    EXPECT_NE(early, late);
}

TEST(UniqueIdRegistryTest, AThrowingSlotStopsTheEmissionButTheChangeStands)
{
    Registry registry;
    Recorder later;
    // Connected first and so called first; its exception keeps the later slot from being reached.
    const boost::signals2::connection failing =
        registry.ConnectAllocated([](int) { throw std::runtime_error("slot failed"); });
    registry.ConnectAllocated(later.Slot());
    EXPECT_THROW(registry.Allocate(), std::runtime_error);
    // The caller never received 1, yet it is live and stays used, so the next allocation gives 2.
    EXPECT_TRUE(registry.Contains(1));
    EXPECT_TRUE(later.identifiers.empty());
    registry.DisconnectAllocated(failing);
    EXPECT_EQ(registry.Allocate(), 2);
    EXPECT_EQ(later.identifiers, std::vector<int> {2});
}

TEST(UniqueIdRegistryTest, ADisconnectedSlotIsNeverCalledAgainWhileOthersAre)
{
    Registry registry;
    Recorder parser, other;
    const boost::signals2::connection connection = registry.ConnectTouched(parser.Slot());
    registry.ConnectTouched(other.Slot());
    const int identifier = registry.Allocate();
    registry.Touch(identifier);
    registry.DisconnectTouched(connection);
    registry.DisconnectTouched(connection); // a second time changes nothing
    registry.Touch(identifier);
    EXPECT_EQ(parser.identifiers, std::vector<int> {identifier});
    EXPECT_EQ(other.identifiers, (std::vector<int> {identifier, identifier}));
}

TEST(UniqueIdRegistryTest, ASlotMayDisconnectItself)
{
    Registry registry;
    // Declared ahead of the connect because the slot captures it by reference and reads it only
    // when it runs, after the assignment.
    boost::signals2::connection connection;
    int calls = 0;
    connection = registry.ConnectReleased([&](int) {
        ++calls;
        // This runs on the emitting thread. A disconnect that waited here for the running slot
        // would wait for itself.
        registry.DisconnectReleased(connection);
    });
    registry.Release(registry.Allocate());
    registry.Release(registry.Allocate());
    EXPECT_EQ(calls, 1);
}

TEST(UniqueIdRegistryTest, ADisconnectWaitsForTheSlotRunningOnAnotherThread)
{
    Registry registry;
    // `entered` says that the slot runs, `waiting` that the disconnect has begun to wait, and
    // `proceed` lets the slot end.
    std::promise<void> entered, proceed, waiting;
    std::shared_future<void> mayProceed = proceed.get_future().share();
    std::atomic<bool> slotFinished {false};
    std::atomic<bool> finishedBeforeDisconnectReturned {false};
    registry.waiting = [&] { waiting.set_value(); };
    const boost::signals2::connection connection = registry.ConnectTouched([&](int) {
        entered.set_value();
        mayProceed.wait();
        slotFinished = true;
    });
    const int identifier = registry.Allocate();

    std::thread emitter([&] { registry.Touch(identifier); });
    // Without this wait the disconnect could come before the slot has started and would find
    // nothing to wait for.
    entered.get_future().wait();
    std::thread disconnecter([&] {
        registry.DisconnectTouched(connection);
        // Copied right after the disconnect returns, so an early return would record false.
        finishedBeforeDisconnectReturned = slotFinished.load();
    });
    // The disconnect has found the slot running and waits for it; then the slot ends.
    EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The registry's own mutex is free while the slot runs and the disconnect waits.
    EXPECT_EQ(registry.Count(), 1);
    // Reached even if the expectations above failed, because both threads must be joined before
    // they go out of scope.
    proceed.set_value();
    emitter.join();
    disconnecter.join();
    EXPECT_TRUE(finishedBeforeDisconnectReturned);
    // If the slot were still connected, its second `entered.set_value()` would throw out of this
    // call.
    registry.Touch(identifier);
}
