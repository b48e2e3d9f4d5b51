#include "Exceptions.h"
#include "LogFileReader.h"
#include "Timeout.h"
#include "finally.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace VeltraneInstrument;
using namespace std::chrono_literals;
using Clock = Timeout::Clock;

TEST(TimeoutTest, AZeroDeadlineGivesOneGracePollAfterTheFirstWholeMillisecond)
{
    const Clock::time_point start = Clock::now();
    Timeout timeout(0, start);
    EXPECT_FALSE(timeout.IsExpiredAt(start + 999us));
    EXPECT_FALSE(timeout.IsExpiredAt(start + 999us));
    EXPECT_FALSE(timeout.IsExpiredAt(start + 1ms)); // the grace poll
    EXPECT_TRUE(timeout.IsExpiredAt(start + 1ms));
    EXPECT_TRUE(timeout.IsExpiredAt(start + 1h));
}

TEST(TimeoutTest, TheDeadlineItselfIsNotExpiredAndTheFirstLateQuestionIsTheGracePoll)
{
    const Clock::time_point start = Clock::now();
    Timeout timeout(100, start);
    EXPECT_FALSE(timeout.IsExpiredAt(start + 100ms));
    EXPECT_FALSE(timeout.IsExpiredAt(start + 100ms));
    EXPECT_FALSE(timeout.IsExpiredAt(start + 150ms));
    EXPECT_TRUE(timeout.IsExpiredAt(start + 150ms));
}

TEST(TimeoutTest, ASecondsDeadlineIsTheSameAsItsMilliseconds)
{
    const Clock::time_point start = Clock::now();
    Timeout seconds(std::chrono::seconds(2), start);
    Timeout milliseconds(2000, start);
    for (const auto at : {2000ms, 2001ms, 2001ms})
        EXPECT_EQ(seconds.IsExpiredAt(start + at), milliseconds.IsExpiredAt(start + at));
    EXPECT_TRUE(seconds.IsExpiredAt(start + 2001ms));
}

TEST(TimeoutTest, AWaitThatSucceedsOnTheGracePollThrowsNothing)
{
    Timeout timeout(0, Clock::now() - 1s);
    int polls = 0;
    const auto ready = [&polls] { return ++polls == 2; };
    EXPECT_NO_THROW({
        while (!ready())
            timeout.ThrowIfExpired("never");
    });
    EXPECT_EQ(polls, 2);
}

TEST(TimeoutTest, TheThrowingQuestionsRaiseTheirKindOnlyOnceExpired)
{
    const Ksm7100Test::LogFileReader log("TimeoutThrow");
    Timeout running(60000);
    EXPECT_NO_THROW(running.ThrowIfExpired("a"));
    EXPECT_NO_THROW(running.ThrowHardwareBusyIfExpired("b"));
    EXPECT_NO_THROW(running.ThrowHardwareExceptionIfExpired("c"));

    Timeout late(0, Clock::now() - 1s);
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
    EXPECT_EQ(log.Messages(), (std::vector<std::string> {"EXCEPTION: busy", "EXCEPTION: Device does not get ready"}));
}

TEST(FinallyTest, RunsOnceOnANormalExitAndDropsWhatItsFunctionThrows)
{
    int runs = 0;
    {
        finally guard([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    EXPECT_NO_THROW({ finally guard([] { throw std::runtime_error("dropped"); }); });
    EXPECT_NO_THROW({ finally guard(nullptr); });
}

TEST(FinallyTest, RunsBeforeTheHandlerWhileTheExceptionGoesOnUnchanged)
{
    std::vector<std::string> order;
    try
    {
        finally guard([&order] {
            order.push_back("guard");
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
