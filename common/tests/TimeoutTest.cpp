/*
 * Tests deadlines, the replaceable wait clock and the scope guard without real waiting, except for
 * one short sleep at the end of the clock test. While a TestClock exists, WaitClock and the
 * Timeout objects follow it, so a test decides to the microsecond when a deadline passes. A
 * Timeout answers its first late question with no and later ones with yes, which gives a polling
 * loop one more look at its condition. The order and number of questions are therefore part of
 * what is tested.
 */
#include "Exceptions.h"
#include "finally.h"
#include "testsupport/LogFileReader.h"
#include "testsupport/TestClock.h"
#include "Timeout.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace VeltraneInstrument;
using namespace std::chrono_literals;
using Ksm7100Test::TestClock;

namespace
{

// A deadline on a test clock that moves only when the test says.
class TimeoutTest : public testing::Test
{
protected:
    // A step of zero keeps readings from moving the time, so the questions themselves use up none
    // of the deadline. As a fixture member, the clock is in place before a test creates its first
    // Timeout.
    TestClock m_Clock {TestClock::Duration::zero()};
};

} // namespace

TEST_F(TimeoutTest, AZeroDeadlineGivesOneGracePollAfterTheFirstWholeMillisecond)
{
    Timeout timeout(0);
    // Elapsed time counts in whole milliseconds: 999 microseconds are still 0, which is not past a
    // deadline of 0, so these questions leave the grace poll unused.
    m_Clock.Advance(999us);
    EXPECT_FALSE(timeout.IsExpired());
    EXPECT_FALSE(timeout.IsExpired());
    m_Clock.Advance(1us);
    EXPECT_FALSE(timeout.IsExpired()); // the grace poll
    EXPECT_TRUE(timeout.IsExpired());
    m_Clock.Advance(1h);
    EXPECT_TRUE(timeout.IsExpired());
}

TEST_F(TimeoutTest, TheDeadlineItselfIsNotExpiredAndTheFirstLateQuestionIsTheGracePoll)
{
    Timeout timeout(100);
    m_Clock.Advance(100ms);
    // At exactly 100 ms the time is not yet past the deadline, so asking twice costs nothing.
    EXPECT_FALSE(timeout.IsExpired());
    EXPECT_FALSE(timeout.IsExpired());
    m_Clock.Advance(50ms);
    EXPECT_FALSE(timeout.IsExpired());
    EXPECT_TRUE(timeout.IsExpired());
}

TEST_F(TimeoutTest, ASecondsDeadlineIsTheSameAsItsMilliseconds)
{
    Timeout seconds(std::chrono::seconds(2));
    Timeout milliseconds(2000);
    // The steps reach the deadline, pass it and then stand still, so the three rounds compare not
    // expired, grace poll and expired. Each object has its own grace poll.
    for (const auto step : {2000ms, 1ms, 0ms})
    {
        m_Clock.Advance(step);
        EXPECT_EQ(seconds.IsExpired(), milliseconds.IsExpired());
    }
    EXPECT_TRUE(seconds.IsExpired());
}

TEST_F(TimeoutTest, AWaitThatSucceedsOnTheGracePollThrowsNothing)
{
    Timeout timeout(0);
    m_Clock.Advance(1s);
    int polls = 0;
    // The deadline is long past. The first poll fails and ThrowIfExpired spends the grace, so the
    // second poll is reached and succeeds.
    const auto ready = [&polls] { return ++polls == 2; };
    EXPECT_NO_THROW({
        while (!ready())
            timeout.ThrowIfExpired("never");
    });
    EXPECT_EQ(polls, 2);
}

TEST_F(TimeoutTest, TheThrowingQuestionsRaiseTheirKindOnlyOnceExpired)
{
    const Ksm7100Test::LogFileReader log("TimeoutThrow");
    Timeout running(60000);
    Timeout late(0);
    m_Clock.Advance(1s);
    EXPECT_NO_THROW(running.ThrowIfExpired("a"));
    EXPECT_NO_THROW(running.ThrowHardwareBusyIfExpired("b"));
    EXPECT_NO_THROW(running.ThrowHardwareExceptionIfExpired("c"));

    // Uses up the grace poll, which the three throwing methods share; the next question of
    // whichever kind throws.
    EXPECT_NO_THROW(late.ThrowIfExpired("grace"));
    try
    {
        late.ThrowIfExpired("Deadline passed");
        FAIL();
    }
    catch (const OperationFailedException& exception)
    {
        EXPECT_EQ(exception.GetMessage(), "Deadline passed");
    }
    EXPECT_THROW(late.ThrowHardwareBusyIfExpired("busy"), HardwareBusyException);
    EXPECT_THROW(late.ThrowHardwareExceptionIfExpired("Device does not get ready"), HardwareException);
    // The two hardware exceptions appear in the log, but the OperationFailedException thrown
    // before them does not.
    EXPECT_EQ(log.Messages(), (std::vector<std::string> {"EXCEPTION: busy", "EXCEPTION: Device does not get ready"}));
}

// The test clock itself: readings move it by the step, sleeps to their end, from any
// thread, and the steady clock is back once it ends.
TEST(TestClockTest, ReadingsStepSleepsJumpAndTheSteadyClockReturns)
{
    {
        // With a step of 1 ms each reading moves the clock on, so the difference between two
        // readings in a row is one step.
        TestClock clock(1ms);
        const WaitClock::TimePoint first = WaitClock::Now();
        EXPECT_EQ(WaitClock::Now() - first, 1ms);
        WaitClock::SleepFor(1h);
        EXPECT_EQ(clock.Elapsed(), 1h + 2ms); // the sleep began at the third reading
        WaitClock::SleepUntil(first); // in the past: no change
        EXPECT_EQ(clock.Elapsed(), 1h + 2ms);

        std::vector<std::thread> sleepers;
        // Sleeper i asks for 100 sleeps of i ms, so the fourth needs 400 ms in total. Overlapping
        // sleeps may share time, hence a lower bound and no exact value.
        for (int i = 1; i <= 4; ++i)
            sleepers.emplace_back([i] {
                for (int n = 0; n < 100; ++n)
                    WaitClock::SleepFor(std::chrono::milliseconds(i));
            });
        for (std::thread& sleeper : sleepers)
            sleeper.join();
        // Each sleep ended no earlier than asked: at least the longest sleeper's time.
        EXPECT_GE(clock.Elapsed(), 1h + 2ms + 400ms);
        // Only one test clock may exist at a time.
        EXPECT_THROW(TestClock second, std::logic_error);
    }
    const auto before = std::chrono::steady_clock::now();
    // The block has ended, so this sleep takes real time.
    WaitClock::SleepFor(2ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2ms);
}

TEST(FinallyTest, RunsOnceOnANormalExitAndDropsWhatItsFunctionThrows)
{
    int runs = 0;
    {
        finally guard([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    EXPECT_NO_THROW({ finally guard([] { throw std::runtime_error("dropped"); }); });
    // A guard without a function is allowed and does nothing.
    EXPECT_NO_THROW({ finally guard(nullptr); });
}

TEST(FinallyTest, RunsBeforeTheHandlerWhileTheExceptionGoesOnUnchanged)
{
    std::vector<std::string> order;
    try
    {
        finally guard([&order] {
            order.push_back("guard");
            // The guard runs while another exception is unwinding the scope. If this one left its
            // destructor, the program would terminate, so the guard has to swallow it and the
            // handler sees the first exception.
            throw std::logic_error("from the guard");
        });
        throw ArgumentOutOfRangeException("from the scope");
    }
    catch (const ArgumentOutOfRangeException& exception)
    {
        order.push_back(exception.GetMessage());
    }
    EXPECT_EQ(order, (std::vector<std::string> {"guard", "from the scope"}));
}
