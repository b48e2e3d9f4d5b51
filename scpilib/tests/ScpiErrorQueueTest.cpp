/*
 * Checks the error queue that keeps a separate list of codes and messages for each source. Its
 * sources come from the process-wide UniqueIdRegistry, and the queue follows that registry: an id
 * gets entries only if it was allocated after the queue was built, and releasing it discards them.
 * The fixture therefore owns its queue from the start, hands out ids through Allocate and releases
 * them in its destructor. The tests push directly and mostly read through Pop, which also checks
 * whether an entry was found.
 */
#include "common/UniqueIdRegistry.h"
#include "ScpiErrorQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

class ScpiErrorQueueTest : public ::testing::Test
{
protected:
    ~ScpiErrorQueueTest() override
    {
        for (const int source : m_Sources)
            UniqueIdRegistry::GetInstance().Release(source);
    }

    int Allocate()
    {
        m_Sources.push_back(UniqueIdRegistry::GetInstance().Allocate());
        return m_Sources.back();
    }

    std::pair<int, std::string> Pop(int source, bool expectedFound = true)
    {
        // Starts at a value that differs from the "No Error" code 0, so a Pop that leaves the code
        // untouched is noticed.
        int code = -1;
        std::shared_ptr<std::string> message;
        EXPECT_EQ(expectedFound, m_Queue.Pop(source, code, message));
        // The queue has to supply a message even when it returns false, as the pointer is
        // dereferenced in both cases.
        return {code, *message};
    }

    ScpiErrorQueue m_Queue;
    std::vector<int> m_Sources;
};

TEST_F(ScpiErrorQueueTest, EntriesComeBackOldestFirstThenNoError)
{
    const int source = Allocate();
    m_Queue.Push(source, 1005, "first");
    m_Queue.Push(source, 3000, "second");
    m_Queue.Push(source, 1, "third");
    EXPECT_TRUE(m_Queue.HasErrors(source));

    const std::vector<std::pair<int, std::string>> expected = {{1005, "first"}, {3000, "second"}, {1, "third"}};
    int count = 3;
    for (const auto& entry : expected)
    {
        // Compares before it decrements, so the counts expected ahead of the three pops are 3, 2
        // and 1.
        EXPECT_EQ(count--, m_Queue.GetCount(source));
        EXPECT_EQ(entry, Pop(source));
    }
    EXPECT_EQ(0, m_Queue.GetCount(source));
    EXPECT_EQ(std::make_pair(0, std::string("No Error")), Pop(source, false));
    EXPECT_FALSE(m_Queue.HasErrors(source));
}

TEST_F(ScpiErrorQueueTest, PoppedMessageStaysValidAfterLaterPushes)
{
    const int source = Allocate();
    m_Queue.Push(source, 7, "kept");
    int code = 0;
    std::shared_ptr<std::string> message;
    m_Queue.Pop(source, code, message);
    m_Queue.Push(source, 8, "other");
    EXPECT_EQ("kept", *message);
}

TEST_F(ScpiErrorQueueTest, SourcesAreKeptApart)
{
    const int first = Allocate();
    const int second = Allocate();
    m_Queue.Push(first, 11, "for first");
    EXPECT_EQ(0, m_Queue.GetCount(second));
    EXPECT_EQ(std::make_pair(0, std::string("No Error")), Pop(second, false));
    EXPECT_EQ(std::make_pair(11, std::string("for first")), Pop(first));
}

TEST_F(ScpiErrorQueueTest, UnknownAndReleasedSourcesHoldNothing)
{
    const int released = Allocate();
    m_Queue.Push(released, 1, "dropped with its source");
    UniqueIdRegistry::GetInstance().Release(released);
    EXPECT_EQ(0, m_Queue.GetCount(released));

    m_Queue.Push(released, 1, "after release");
    EXPECT_EQ(0, m_Queue.GetCount(released));

    const int neverAllocated = 0;
    m_Queue.Push(neverAllocated, 1, "nobody");
    EXPECT_EQ(0, m_Queue.GetCount(neverAllocated));
}

TEST_F(ScpiErrorQueueTest, SourceAllocatedBeforeTheQueueGetsNoQueue)
{
    // The id is known to m_Queue, but lateQueue is built after the allocation and drops the push
    // without an error.
    const int early = Allocate();
    ScpiErrorQueue lateQueue;
    lateQueue.Push(early, 1, "lost");
    EXPECT_EQ(0, lateQueue.GetCount(early));
}

TEST_F(ScpiErrorQueueTest, TenThousandEntriesAreAllKept)
{
    // All entries can be kept only while MaxEntries is not below 10000.
    const int source = Allocate();
    for (int i = 0; i < 10000; ++i)
        m_Queue.Push(source, i, "entry");
    EXPECT_EQ(10000, m_Queue.GetCount(source));
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(i, Pop(source).first);
}

// A client that sends bad lines and never reads its errors must not grow the queue
// without bound: the oldest entries stay, the last one tells of the overflow.
TEST_F(ScpiErrorQueueTest, FullQueueKeepsOldestAndEndsWithOverflowEntry)
{
    const int source = Allocate();
    const int pushed = static_cast<int>(ScpiErrorQueue::MaxEntries) + 5000;
    for (int i = 0; i < pushed; ++i)
        m_Queue.Push(source, i + 1, "entry " + std::to_string(i + 1));

    ASSERT_EQ(static_cast<int>(ScpiErrorQueue::MaxEntries), m_Queue.GetCount(source));
    // Stops one short of the limit, because the last place holds the overflow entry. With a limit
    // of 4, the codes 1, 2 and 3 would come back, followed by -350.
    for (int i = 1; i < static_cast<int>(ScpiErrorQueue::MaxEntries); ++i)
        ASSERT_EQ(std::make_pair(i, "entry " + std::to_string(i)), Pop(source));
    // One entry stands for all that was lost, here 5001 pushes.
    EXPECT_EQ(std::make_pair(-350, std::string("Queue overflow")), Pop(source));
    EXPECT_EQ(0, m_Queue.GetCount(source));

    // Once read, the queue takes new entries again.
    m_Queue.Push(source, 42, "fresh");
    EXPECT_EQ(std::make_pair(42, std::string("fresh")), Pop(source));
}

} // namespace
