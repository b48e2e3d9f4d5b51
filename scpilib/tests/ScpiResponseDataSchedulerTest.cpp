#include "Platform.h"
#include "ScpiBoolResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseItemFunctions.h"
#include "ScpiStringResponse.h"
#include "UniqueIdRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

using namespace VeltraneInstrument;

namespace
{

using Item = std::shared_ptr<ScpiResponseItem>;

constexpr auto Bound = std::chrono::seconds(60);
constexpr int ShortWaitMs = 50;

Item Int(int value)
{
    return std::make_shared<ScpiIntResponse>(value);
}

std::string LogText()
{
    std::ifstream file(VeltraneInstrument::Platform::Instance().MapPath("/tmp/firmware.log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ScpiResponseDataSchedulerTest : public testing::Test
{
protected:
    ~ScpiResponseDataSchedulerTest() override
    {
        for (int source : m_Allocated)
            m_Registry.Release(source);
    }

    int NewSource()
    {
        m_Allocated.push_back(m_Registry.Allocate());
        return m_Allocated.back();
    }

    int NextInt(int source)
    {
        Item item;
        EXPECT_TRUE(m_Scheduler.Dequeue(source, item, 60000));
        return IsIntResponse(item.get()) ? GetIntResponse(item.get()) : -1;
    }

    // Fills the source's queue up to its item limit.
    void Fill(int source)
    {
        const Item value = Int(1);
        for (uint32_t n = 0; n <= ScpiResponseDataScheduler::MaxItemsPerSource; ++n)
            ASSERT_TRUE(m_Scheduler.Enqueue(source, value));
    }

    UniqueIdRegistry& m_Registry = UniqueIdRegistry::GetInstance();
    ScpiResponseDataScheduler m_Scheduler{ShortWaitMs};
    std::vector<int> m_Allocated;
};

} // namespace

TEST_F(ScpiResponseDataSchedulerTest, EachSourceGetsItsOwnItemsInOrder)
{
    const int a = NewSource();
    const int b = NewSource();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(m_Scheduler.Enqueue(a, Int(i)));
        EXPECT_TRUE(m_Scheduler.Enqueue(b, Int(10 + i)));
    }
    EXPECT_EQ(6u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(24u, m_Scheduler.GetTotalBytes());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(10 + i, NextInt(b));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i, NextInt(a));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiResponseDataSchedulerTest, AFullQueueDropsAfterTheWaitAndThenTheRestOfTheMessage)
{
    const int source = NewSource();
    Fill(source);
    const std::size_t dropLines = Count(LogText(), "ERROR: Scheduler drops response due to timeout");
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Int(2)));
    EXPECT_EQ(dropLines + 1, Count(LogText(), "ERROR: Scheduler drops response due to timeout"));
    EXPECT_EQ(100000u, m_Scheduler.GetTotalItems());

    // The rest of that message goes without waiting (and without another
    // line) but its end of transaction, which passes the limit by one.
    EXPECT_FALSE(m_Scheduler.Enqueue(source, std::make_shared<ScpiEndOfCommandResponse>()));
    EXPECT_TRUE(m_Scheduler.Enqueue(source, std::make_shared<ScpiEndOfTransactionResponse>()));
    EXPECT_EQ(100001u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(dropLines + 1, Count(LogText(), "ERROR: Scheduler drops response due to timeout"));

    // The next message waits again; a message that left nothing in the queue
    // needs no end, so the queue stays at one above the limit.
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Int(3)));
    EXPECT_FALSE(m_Scheduler.Enqueue(source, std::make_shared<ScpiEndOfTransactionResponse>()));
    EXPECT_EQ(100001u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(dropLines + 2, Count(LogText(), "ERROR: Scheduler drops response due to timeout"));
}

TEST_F(ScpiResponseDataSchedulerTest, AnEndOfTransactionClosesAQueuedMessageEvenWhenFull)
{
    const int source = NewSource();
    Fill(source);
    EXPECT_TRUE(m_Scheduler.Enqueue(source, std::make_shared<ScpiEndOfTransactionResponse>()));
    EXPECT_EQ(100001u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiResponseDataSchedulerTest, DequeuingMakesRoomForAWaitingEnqueue)
{
    ScpiResponseDataScheduler scheduler; // the full 30 s wait
    const int source = NewSource();
    for (uint32_t n = 0; n <= ScpiResponseDataScheduler::MaxItemsPerSource; ++n)
        ASSERT_TRUE(scheduler.Enqueue(source, Int(static_cast<int>(n))));
    auto waiting = std::async(std::launch::async, [&] { return scheduler.Enqueue(source, Int(-5)); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(20)));
    Item item;
    EXPECT_TRUE(scheduler.Dequeue(source, item));
    EXPECT_EQ(0, GetIntResponse(item.get()));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(Bound));
    EXPECT_TRUE(waiting.get());
}

TEST_F(ScpiResponseDataSchedulerTest, AReleasedSourceLosesItsQueueAtOnce)
{
    const int source = NewSource();
    const int other = NewSource();
    m_Scheduler.Enqueue(other, Int(1));
    for (int i = 0; i < 10; ++i)
        m_Scheduler.Enqueue(source, std::make_shared<ScpiBoolResponse>(true));
    m_Registry.Release(source);
    EXPECT_EQ(1u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(4u, m_Scheduler.GetTotalBytes());
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Int(1)));
    Item item;
    EXPECT_FALSE(m_Scheduler.Dequeue(source, item));
    EXPECT_FALSE(m_Scheduler.Dequeue(999999, item)); // never registered
    EXPECT_FALSE(m_Scheduler.Enqueue(other, nullptr));
    EXPECT_EQ(nullptr, item);
}

TEST_F(ScpiResponseDataSchedulerTest, ABlockedDequeueReturnsFalseOnRelease)
{
    const int source = NewSource();
    auto blocked = std::async(std::launch::async, [&] {
        Item item;
        return m_Scheduler.Dequeue(source, item);
    });
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(std::chrono::milliseconds(20)));
    m_Registry.Release(source);
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(Bound));
    EXPECT_FALSE(blocked.get());
}

TEST_F(ScpiResponseDataSchedulerTest, ATimedDequeueOnAnEmptyQueueGivesUp)
{
    const int source = NewSource();
    const Item before = Int(9);
    Item item = before;
    EXPECT_FALSE(m_Scheduler.Dequeue(source, item, 0));
    EXPECT_FALSE(m_Scheduler.Dequeue(source, item, 20));
    EXPECT_EQ(before, item);
}

TEST_F(ScpiResponseDataSchedulerTest, ASourceIsIdleWithoutQueuedResponsesAndWithoutAnAnswerInProgress)
{
    const int a = NewSource();
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a));
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a + 100000)); // not registered
    ASSERT_TRUE(m_Scheduler.Enqueue(a, Int(1)));
    EXPECT_FALSE(m_Scheduler.IsSourceIdle(a));
    EXPECT_EQ(1, NextInt(a));
    EXPECT_FALSE(m_Scheduler.IsSourceIdle(a)); // the rest of the answer is to come
    ASSERT_TRUE(m_Scheduler.Enqueue(a, std::make_shared<ScpiEndOfTransactionResponse>()));
    Item item;
    ASSERT_TRUE(m_Scheduler.Dequeue(a, item, 60000));
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a));
}

TEST_F(ScpiResponseDataSchedulerTest, ABacklogIsReportedWhenItPilesUpAndWhenItIsTakenDownOrDropped)
{
    std::vector<std::string> reports;
    m_Scheduler.SetBacklogListener(
        [&](int source, bool backlogged) { reports.push_back(std::to_string(source) + (backlogged ? "+" : "-")); });
    const int a = NewSource();
    const int b = NewSource();
    const std::string A = std::to_string(a);
    for (uint32_t n = 0; n < ScpiResponseDataScheduler::BacklogItems; ++n)
        ASSERT_TRUE(m_Scheduler.Enqueue(a, Int(1)));
    EXPECT_EQ(std::vector<std::string>{A + "+"}, reports);
    for (uint32_t n = 0; n < ScpiResponseDataScheduler::BacklogItems / 2 - 1; ++n)
        NextInt(a);
    EXPECT_EQ(1u, reports.size());
    NextInt(a); // half taken down
    EXPECT_EQ((std::vector<std::string>{A + "+", A + "-"}), reports);

    // Bytes likewise; a released source is reported free.
    const Item large = std::make_shared<ScpiStringResponse>(std::string(ScpiResponseDataScheduler::BacklogBytes, 'x'), false);
    ASSERT_TRUE(m_Scheduler.Enqueue(b, large));
    EXPECT_EQ(std::to_string(b) + "+", reports.back());
    m_Registry.Release(b);
    EXPECT_EQ(std::to_string(b) + "-", reports.back());
    EXPECT_EQ(4u, reports.size());
    m_Scheduler.SetBacklogListener(nullptr);
}
