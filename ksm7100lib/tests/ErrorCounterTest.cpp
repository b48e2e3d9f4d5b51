// The bit-error counter: counter decoding, commands in register 11, the interval
// pacing, the phase search and tracking, against the simulated counter model.
#include "board/ErrorCounter.h"
#include "BoardBench.h"
#include "common/ArgumentOutOfRangeException.h"
#include "ExpectException.h"

#include <gtest/gtest.h>

using namespace VeltraneKsm7100;
using Ksm7100Test::BoardBench;
using Ksm7100Test::TestClock;
using Ksm7100Test::ExpectThrowWithMessage;

namespace
{

// Drives the error counter against the simulated counter model and checks its commands in register
// 11, the decoded counts and the phase search. Time stands still until a test moves the clock, and
// Update() moves it just far enough for one interval. Interval counts are differences between
// successive readings, so UpdateWithCounts() takes running totals, not the counts of one interval.
// TakeWrites() and TakeReads() return what has gathered since the last call; where their result is
// unused, they discard the setup traffic.
class ErrorCounterTest : public BoardBench
{
protected:
    ErrorCounterTest() : BoardBench(TestClock::Duration::zero()) {}

    // The intervals run on the test clock, which only the test moves.
    ErrorCounter m_Counter {m_Fpga};

    VeltraneSimulation::SimulatedErrorCounter& Model() { return Sim().Board().ErrorCounter(); }
    void Receive(bool receiving)
    {
        // With reception on, each latch adds 100000 bits to the model's count.
        Describe({{"errorCounter", {{"receiving", receiving}, {"bitsPerLatch", 100000}}}});
    }
    // One interval later.
    void Update()
    {
        // Five milliseconds, because up to four the counter would skip the update.
        m_TestClock.Advance(std::chrono::milliseconds(5));
        m_Counter.Update();
    }
    // Interval counts set in the hardware, then one update.
    void UpdateWithCounts(uint64_t bits, uint64_t errors)
    {
        Model().SetLiveCounts(bits, errors);
        Update();
    }
};

} // namespace

TEST_F(ErrorCounterTest, CountsAreLatchedAndDecodedFromThreeRegisters)
{
    m_Counter.Enable();
    Model().SetLiveCounts((uint64_t {1} << 33) - 1, 2 * 65536 + 3);
    TakeWrites();
    uint64_t bits = 0, errors = 0;
    m_Counter.ReadCounters(bits, errors);
    EXPECT_EQ((uint64_t {1} << 33) - 1, bits);
    EXPECT_EQ(2u * 65536 + 3, errors);
    // Register 10 holds the low 32 bits of the bit count. Register 11 holds its upper 16 bits in
    // the low half, here 1, and the low 16 bits of the error count in the high half, here 3.
    // Register 12 holds the rest of the error count, 131075 / 65536 = 2.
    EXPECT_EQ(0xFFFFFFFFu, Model().ReadRegister(10));
    EXPECT_EQ(3u * 65536 + 1, Model().ReadRegister(11));
    EXPECT_EQ(2u, Model().ReadRegister(12));
    // One latch command freezes the counts for the three reads, so they belong to the same moment.
    EXPECT_EQ((std::vector<Write> {{11, 16}}), TakeWrites());
    m_Counter.GetCounts(bits, errors);
    EXPECT_EQ(2u * 65536 + 3, errors);
    EXPECT_EQ(bits, m_Counter.GetBitCount());
}

TEST_F(ErrorCounterTest, DisabledCounterReadsZeroWithoutTouchingTheHardware)
{
    // The hardware holds counts, so the zeros below can only come from the counter being disabled.
    Model().SetLiveCounts(5, 5);
    EXPECT_EQ(0u, m_Counter.GetBitCount());
    EXPECT_EQ(0u, m_Counter.GetErrorCount());
    Update();
    EXPECT_FALSE(m_Counter.Synchronize());
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_TRUE(TakeReads().empty());
}

TEST_F(ErrorCounterTest, CommandsCarryTheSourceSelectAndAreNotKept)
{
    // The source sits from bit 5 upwards and just its low bits fit: 9 is binary 1001 and arrives
    // as 1, giving the 32 in each word below. GetSource() still returns the 9 that was set.
    m_Counter.SetSource(9);
    EXPECT_EQ(9, m_Counter.GetSource());
    m_Counter.StepPhase(1);
    m_Counter.StepPhase(-1);
    m_Counter.ResetBitCounter();
    m_Counter.ResetErrorCounter();
    m_Counter.ResetCounters();
    // Each word carries its own command bit alone: 4 and 8 step the phase up and down, 1 and 2
    // reset the bit and error counts, 3 resets both. A command left over from the call before
    // would show up here.
    EXPECT_EQ((std::vector<uint32_t> {32, 32 | 4, 32 | 8, 32 | 1, 32 | 2, 32 | 3}), TakeWritesTo(11));
    EXPECT_EQ(1u, Model().Source());
    EXPECT_EQ(0, Model().Phase());
    ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>([&] { m_Counter.StepPhase(0); },
                                                                           "Invalid phase update direction");
    EXPECT_TRUE(TakeWrites().empty());

    m_Counter.Reset();
    // The source is forgotten in software only; no register is written.
    EXPECT_EQ(0, m_Counter.GetSource());
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(ErrorCounterTest, UpdatesWithinFourMillisecondsReadNothing)
{
    m_Counter.Enable();
    TakeWrites();
    m_TestClock.Advance(std::chrono::milliseconds(4));
    m_Counter.Update();
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_TRUE(TakeReads().empty());
    // The skipped call does not restart the interval, so 4 ms and 1 ms add up to the 5 ms that
    // trigger a reading.
    m_TestClock.Advance(std::chrono::milliseconds(1));
    m_Counter.Update();
    EXPECT_EQ((std::vector<int> {10, 11, 12}), TakeReads());
}

TEST_F(ErrorCounterTest, NothingReceivedLocksAtOnce)
{
    m_Counter.Enable();
    EXPECT_TRUE(m_Counter.IsSynchronizing());
    EXPECT_EQ(0, m_Counter.GetResyncCount());
    Update();
    EXPECT_FALSE(m_Counter.IsSynchronizing());
    // Without any bits the ratio is taken as 0 instead of dividing by zero, and that counts as
    // good enough to lock without a phase step.
    EXPECT_EQ(0.0, m_Counter.GetIntervalRatio());
    EXPECT_EQ(0, Model().Phase());
}

TEST_F(ErrorCounterTest, SearchStepsThePhaseIntoTheWindowAndZeroesTheCountsAtTheFirstLock)
{
    Receive(true);
    m_Counter.SetSource(2);
    m_Counter.Enable();
    TakeWrites();
    for (int interval = 0; interval < 5; ++interval)
    {
        Update();
        EXPECT_TRUE(m_Counter.IsSynchronizing());
        EXPECT_TRUE(m_Counter.IsRatioAboveThreshold());
    }
    EXPECT_EQ(5, Model().Phase());
    // Each bad interval: its latch, one phase step and the latch that rebases.
    std::vector<uint32_t> search;
    // The source 2 appears as 64 in each word. Without the second latch, the next interval would
    // include errors counted at the phase just left.
    for (int interval = 0; interval < 5; ++interval)
        search.insert(search.end(), {64 | 16, 64 | 4, 64 | 16});
    EXPECT_EQ(search, TakeWritesTo(11));
    Update();
    EXPECT_FALSE(m_Counter.IsSynchronizing());
    // The sixth interval is good: a latch, then the reset of both counts, and no further step.
    EXPECT_EQ((std::vector<uint32_t> {64 | 16, 64 | 3}), TakeWritesTo(11));
    // The first lock after enabling does not count as a resynchronisation.
    EXPECT_EQ(0, m_Counter.GetResyncCount());
    EXPECT_EQ(0u, Model().LiveBits());

    // Locked: the counts cover the locked time only.
    Update();
    EXPECT_EQ(100000u, m_Counter.GetIntervalBitCount());
    EXPECT_EQ(0u, m_Counter.GetIntervalErrorCount());
    EXPECT_FALSE(m_Counter.IsSynchronizing());
}

TEST_F(ErrorCounterTest, TrackingResynchronisesAboveItsThreshold)
{
    m_Counter.Enable();
    UpdateWithCounts(0, 0); // first lock
    TakeWrites();
    // The ratio has to be above 0.01 for the lock to be lost; 10 / 1000 just reaches it.
    UpdateWithCounts(1000, 10); // exactly 0.01: stays locked
    EXPECT_FALSE(m_Counter.IsSynchronizing());
    // The interval is the difference to the last reading: 30 - 10 = 20 errors in 1000 bits.
    UpdateWithCounts(2000, 30); // 0.02: the search starts again
    EXPECT_TRUE(m_Counter.IsSynchronizing());
    EXPECT_EQ(1, Model().Phase());
    // Latch of the good interval, latch of the bad one, the phase step and the latch that rebases.
    EXPECT_EQ((std::vector<uint32_t> {16, 16, 4, 16}), TakeWritesTo(11));
    // 1000 errors in 1000000 bits. Locking needs a ratio ten times lower than the one that keeps a
    // lock, which stops the state from flickering around a single limit.
    UpdateWithCounts(1002000, 1030); // exactly 0.001 while searching: lock
    EXPECT_FALSE(m_Counter.IsSynchronizing());
    EXPECT_EQ(1, m_Counter.GetResyncCount());
    EXPECT_EQ(1, Model().Phase());
}

TEST_F(ErrorCounterTest, IntervalsAcrossTheCounterWrapStayCorrect)
{
    m_Counter.Enable();
    UpdateWithCounts(0, 0);
    const uint64_t top = uint64_t {1} << 48;
    // The counters are 48 bits wide. From 400 below the top to 600 past it is an interval of 1000;
    // a plain 64-bit difference would be enormous.
    UpdateWithCounts(top - 400, 0);
    UpdateWithCounts(600, 0);
    EXPECT_EQ(1000u, m_Counter.GetIntervalBitCount());
    EXPECT_EQ(0.0, m_Counter.GetIntervalRatio());
    EXPECT_FALSE(m_Counter.IsSynchronizing());
}

TEST_F(ErrorCounterTest, ResettingOneCounterRebasesItsInterval)
{
    m_Counter.Enable();
    UpdateWithCounts(0, 0);
    UpdateWithCounts(100000, 50);
    // The base of the interval must drop from 50 to 0 together with the hardware. Otherwise 0 - 50
    // would wrap to a huge error count and start a search for no reason.
    m_Counter.ResetErrorCounter();
    EXPECT_EQ(0u, Model().LiveErrors());
    UpdateWithCounts(200000, 0);
    // The bit count keeps its base: 200000 - 100000.
    EXPECT_EQ(100000u, m_Counter.GetIntervalBitCount());
    EXPECT_EQ(0u, m_Counter.GetIntervalErrorCount());
    EXPECT_FALSE(m_Counter.IsSynchronizing());

    m_Counter.ResetBitCounter();
    UpdateWithCounts(1000, 1);
    EXPECT_EQ(1000u, m_Counter.GetIntervalBitCount());
    EXPECT_EQ(1u, m_Counter.GetIntervalErrorCount());
    EXPECT_FALSE(m_Counter.IsSynchronizing());
    EXPECT_EQ(0, Model().Phase());
}

TEST_F(BoardBench, ErrorCounterSynchronizeFindsTheWindowOrGivesUp)
{
    Describe({{"errorCounter", {{"receiving", true}}}});
    // Synchronize() runs its intervals by itself, with no chance for the test to move the clock in
    // between, so this test does without the fixture whose time stands still.
    ErrorCounter counter(m_Fpga);
    counter.Enable();
    EXPECT_TRUE(counter.Synchronize());
    EXPECT_EQ(5, Sim().Board().ErrorCounter().Phase());
    counter.Disable();
    EXPECT_FALSE(counter.IsEnabled());
    EXPECT_FALSE(counter.Synchronize());

    Describe({{"errorCounter", {{"neverLocks", true}}}});
    counter.Enable();
    // The search above has already moved the phase, so the steps are counted from here.
    const int phase = Sim().Board().ErrorCounter().Phase();
    EXPECT_FALSE(counter.Synchronize());
    EXPECT_TRUE(counter.IsSynchronizing());
    // More than ten further steps show a real search before it gives up; their exact number is
    // left open. The counter then remains in the searching state.
    EXPECT_LT(phase + 10, Sim().Board().ErrorCounter().Phase());
}
