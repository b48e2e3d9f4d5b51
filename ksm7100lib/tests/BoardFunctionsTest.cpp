// FPGA board functions: backplane slot delays per board version, debug I/O, memory
// test, event signals and the retrigger delay, against the simulated FPGA.
#include "board/Backplane.h"
#include "board/DebugIo.h"
#include "board/EventSignals.h"
#include "board/MemoryTester.h"
#include "board/RetriggerDelay.h"
#include "BoardBench.h"
#include "common/ArgumentOutOfRangeException.h"
#include "ExpectException.h"
#include "testsupport/TestClock.h"

#include <gtest/gtest.h>

using namespace VeltraneKsm7100;
using VeltraneInstrument::ArgumentOutOfRangeException;
using Ksm7100Test::BoardBench;
using Ksm7100Test::ExpectThrowWithMessage;

namespace
{

using BoardFunctions = BoardBench;

} // namespace

TEST_F(BoardFunctions, BackplaneSlotDelaysFollowTheBoardVersion)
{
    // The default board has the trigger capabilities and no delay at any slot tried here, so its
    // maximum is 0 as well. The slot index is still checked, although there is no delay to look
    // up.
    Backplane current(m_Fpga);
    EXPECT_TRUE(current.HasTriggerCapabilities());
    EXPECT_EQ(0.0, current.GetSlotDelay(3));
    EXPECT_EQ(0.0, current.GetMaxSlotDelay());
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { current.GetSlotDelay(7); },
                                                        "Invalid front-end slot index");

    // SetBoard puts a new FPGA into m_Fpga, so the Backplane for this board has to be constructed
    // after it.
    SetBoard(52100, "1.0");
    Backplane first(m_Fpga);
    EXPECT_FALSE(first.HasTriggerCapabilities());
    // Compared with EXPECT_EQ, so the doubles must match exactly; a delay calculated from parts
    // could differ in the last bit and fail. The largest entry, 2.45 ns at slot 6, is also the
    // expected maximum.
    const double delays[] = {0, 360e-12, 560e-12, 1.55e-9, 1.68e-9, 2.04e-9, 2.45e-9};
    for (unsigned slot = 0; slot < 7; ++slot)
        EXPECT_EQ(delays[slot], first.GetSlotDelay(slot)) << slot;
    EXPECT_EQ(2.45e-9, first.GetMaxSlotDelay());
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { first.GetSlotDelay(7); },
                                                        "Invalid front-end slot index");

    SetBoard(52101, "2.2");
    EXPECT_TRUE(Backplane(m_Fpga).HasTriggerCapabilities());
}

TEST_F(BoardFunctions, DebugOutputsAreWrittenWholeAndInputsReadFresh)
{
    DebugIo io(m_Fpga);
    io.SetOutput(1, true);
    io.SetOutput(0, true);
    io.SetOutput(1, false);
    // Each call writes the full output word, with output n at bit n: setting 1 gives 2, adding 0
    // gives 3, and clearing 1 leaves 1.
    EXPECT_EQ((std::vector<uint32_t> {2, 3, 1}), TakeWritesTo(7));
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { io.SetOutput(2, true); }, "Invalid debug output index");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { io.GetInput(2); }, "Invalid debug input index");
    // The trace was emptied by the look above, so this shows that the rejected indices caused no
    // write.
    EXPECT_TRUE(TakeWrites().empty());

    // Input n is bit n of register 254. The register changes between the calls without any notice
    // to the DebugIo, so a value kept from an earlier GetInput would fail the last check.
    Sim().SetReadRegister(254, 0x2);
    EXPECT_FALSE(io.GetInput(0));
    EXPECT_TRUE(io.GetInput(1));
    Sim().SetReadRegister(254, 0x1);
    EXPECT_TRUE(io.GetInput(0));

    // Reset leaves the hardware alone: the last written word, 1, stays in the register until the
    // next SetOutput writes 0.
    io.Reset();
    EXPECT_TRUE(TakeWrites().empty());
    io.SetOutput(0, false);
    EXPECT_EQ((std::vector<uint32_t> {0}), TakeWritesTo(7));
}

TEST_F(BoardFunctions, MemoryTestReadsOutTheSelectedMemory)
{
    Describe({{"fpga", {{"configware", 47}}}, {"memoryTest", {{"bitsPerWrite", 1}, {"failingMemories", {3}}}}});
    PowerUp();
    // An assertion that ends the test, since the results below mean nothing unless configware 47
    // was recognised at power-up.
    ASSERT_TRUE(m_Fpga->IsMemoryTestConfigware());
    MemoryTester tester(m_Fpga);
    for (unsigned memory = 0; memory < 6; ++memory)
        tester.EnableTest(memory, true);
    // The enable bits accumulate, memory n at bit n, and each call writes the whole mask: 1, then
    // 1 | 2 = 3, up to 63 for all six.
    EXPECT_EQ((std::vector<uint32_t> {1, 3, 7, 15, 31, 63}), TakeWritesTo(35));

    // The bit count starts above 32 bits to catch a result that is cut to its low word.
    Sim().Board().MemoryTester().SetCounts(5, (uint64_t {1} << 32) + 4, 2);
    EXPECT_EQ(2u, tester.ReadResult(5));
    // The selection sits above the six enable bits as memory index plus one: 63 | 6 << 6 = 447 for
    // memory 5.
    EXPECT_EQ((std::vector<uint32_t> {447}), TakeWritesTo(35));
    // One more than was set, because the selecting write itself counts with bitsPerWrite at 1. The
    // error count stays at 2, as memory 5 is not a failing one.
    EXPECT_EQ((uint64_t {1} << 32) + 5, tester.GetBitCount());
    EXPECT_EQ(2u, tester.GetErrorCount());
    EXPECT_EQ(tester.GetBitCount(), tester.GetComparedBitCount());
    EXPECT_EQ(2u, tester.GetBitErrorCount());
    EXPECT_EQ(2u, tester.GetStatus());

    // A failing memory counts errors; the selection is never kept in the shadow.
    const uint32_t errors = tester.ReadResult(3);
    EXPECT_LT(0u, errors);
    // The second selecting write tests one more bit in the failing memory, hence exactly one more
    // error.
    EXPECT_EQ(errors + 1, tester.ReadResult(3));
    tester.EnableTest(0, false);
    // Memory 3 is selected as 4 << 6 in both reads. The last write is 62, the mask without bit 0
    // and with no selection bits; had the selection been kept, it would be 62 | 4 << 6.
    EXPECT_EQ((std::vector<uint32_t> {63 | 4 << 6, 63 | 4 << 6, 62}), TakeWritesTo(35));

    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { tester.EnableTest(6, true); }, "Invalid memory index");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { tester.ReadResult(6); }, "Invalid memory index");
    EXPECT_TRUE(TakeWrites().empty());

    // Reset clears the counts held by the tester, without a register access that could disturb the
    // running test.
    tester.Reset();
    EXPECT_EQ(0u, tester.GetBitCount());
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(BoardFunctions, EventsAreRaisedWithOneWriteAndLatchedUntilAskedFor)
{
    EventSignals events(m_Fpga);
    events.TriggerEvents({0, 5});
    // Both events go out in a single word, bit 0 | bit 5 = 0x21.
    EXPECT_EQ((std::vector<uint32_t> {0x21}), TakeWritesTo(3));
    // The whole list is checked before anything is written: the valid events 0 and 5 must not be
    // raised when 40 is refused.
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { events.TriggerEvents({0, 5, 40}); },
                                                        "Invalid event index");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { events.ReadAndClearEvent(32); }, "Invalid event index");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { events.GetEventState(32); }, "Invalid event index");
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_TRUE(TakeReads().empty());

    // Event 0 latched in the FPGA, event 5 too: each is reported once.
    EXPECT_TRUE(events.ReadAndClearEvent(5));
    EXPECT_TRUE(events.ReadAndClearEvent(0));
    EXPECT_FALSE(events.ReadAndClearEvent(0));
    EXPECT_FALSE(events.ReadAndClearEvent(5));

    events.TriggerEvents({1, 2});
    EXPECT_TRUE(events.ReadAndClearEvent(1));
    EXPECT_TRUE(events.ReadAndClearEvent(2)); // from the cache: register 3 now reads 0
    EXPECT_FALSE(events.ReadAndClearEvent(2));

    // A software trigger pulses the event's state.
    TakeReads();
    events.TriggerEvent(7);
    // The pulse is seen by one query only; the second one already finds the state low again.
    EXPECT_TRUE(events.GetEventState(7));
    EXPECT_FALSE(events.GetEventState(7));
    // Each query reads register 2 anew, without a cache as for the latched events. The trace was
    // emptied before the trigger, so the latch reads further up do not show here.
    EXPECT_EQ((std::vector<int> {2, 2}), TakeReads());

    events.TriggerEvents({});
    // An empty list still makes one write, of 0. The write for event 7 is absent because TakeReads
    // has already cleared the trace.
    EXPECT_EQ((std::vector<uint32_t> {0}), TakeWritesTo(3));

    // A reset forgets the cache, not the FPGA's latches.
    events.TriggerEvents({9, 10});
    EXPECT_TRUE(events.ReadAndClearEvent(9));
    events.Reset();
    // Event 10 is lost: the query for 9 had moved both latches into the cache, and Reset emptied
    // it.
    EXPECT_FALSE(events.ReadAndClearEvent(10));
}

TEST(RetriggerDelay, ProgressiveFactorGrowsInABurstAndResetsAfterAPause)
{
    // On the test clock only the delay's own readings (10 us each) and the test move the
    // time, so the burst stays back to back however long this thread is paused.
    Ksm7100Test::TestClock clock(std::chrono::microseconds(10));
    RetriggerDelay delay(20, true);
    delay.Wait(); // the first call never waits
    EXPECT_EQ(1, delay.GetFactor());
    std::vector<int> factors;
    for (int i = 1; i <= 5; ++i)
    {
        // Taken right after the previous return, so the spacing covers the complete wait.
        const auto before = clock.Elapsed();
        delay.Wait();
        factors.push_back(delay.GetFactor());
        // Spaced 1x, 2x, ... 5x the delay from the previous return.
        const auto spacing = clock.Elapsed() - before;
        EXPECT_GE(spacing, std::chrono::milliseconds(20 * i)) << i;
        // The margin of 1 ms leaves room for the 10 us steps of the clock readings, but not for a
        // wait with the next higher factor: round 3 has to take from 60 to just under 61 ms.
        EXPECT_LT(spacing, std::chrono::milliseconds(20 * i + 1)) << i;
    }
    // GetFactor gives the factor for the next wait, one ahead of the wait just done: round 1 waits
    // 1x and leaves 2. Round 5 waits 5x and stays at 5, the upper limit.
    EXPECT_EQ((std::vector<int> {2, 3, 4, 5, 5}), factors);
    clock.Advance(std::chrono::milliseconds(100)); // the 5x delay has passed
    delay.Wait();
    EXPECT_EQ(1, delay.GetFactor());

    // Each true raises the factor by one, 1 to 2 to 3, while a single false goes straight back to
    // 1 and not to 2.
    delay.AdjustFactor(true);
    delay.AdjustFactor(true);
    EXPECT_EQ(3, delay.GetFactor());
    delay.AdjustFactor(false);
    EXPECT_EQ(1, delay.GetFactor());
}

TEST(RetriggerDelay, NonProgressiveKeepsFactorOne)
{
    RetriggerDelay delay(1, false);
    for (int i = 0; i < 3; ++i)
        delay.Wait();
    // The same call would raise a progressive delay to 2; here neither the burst nor the explicit
    // request moves the factor.
    delay.AdjustFactor(true);
    EXPECT_EQ(1, delay.GetFactor());
}
