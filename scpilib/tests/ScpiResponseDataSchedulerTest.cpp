/*
 * Checks, through its public calls alone, how a scheduler queues response items per source id and
 * hands them to that source's reader. A source id from the registry comes first, since the
 * scheduler refuses ids that are released or were never registered. Items then go in with Enqueue
 * and out with Dequeue, and an end-of-transaction item closes a message. The fixture's scheduler
 * gives up on a full queue after a short wait, so refusals can be tested quickly. Blocking calls
 * run on a second thread while the test thread makes room, releases the source or supplies the
 * answer.
 */
#include "common/UniqueIdRegistry.h"
#include "platform/Platform.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseItemFunctions.h"
#include "ScpiStringResponse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <sstream>

using namespace VeltraneInstrument;

namespace
{

using Item = std::shared_ptr<ScpiResponseItem>;

// Limit for events that must happen. A passing test goes on as soon as the event comes, so the
// long value costs time only on failure.
constexpr auto Bound = std::chrono::seconds(60);
// How long the fixture's scheduler lets an Enqueue wait for room. Each expected refusal for lack
// of room costs about this much instead of the default 30 s.
constexpr int ShortWaitMs = 50;

Item Int(int value)
{
    return std::make_shared<ScpiIntResponse>(value);
}

// Returns the whole log as it stands now, or an empty string if the file can't be opened. It may
// hold lines from earlier tests, so callers compare counts taken before and after a step rather
// than expect an absolute number.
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
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ScpiResponseDataSchedulerTest : public testing::Test
{
protected:
    // The body runs before the members are destroyed, so m_Scheduler still exists while its
    // sources are released. Sources that a test has released itself are released here a second
    // time, so Release has to accept that.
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

    // Takes the next item, waiting up to 60 s for it. An item of another kind gives -1, which no
    // test queues as a value to be read through this helper.
    int NextInt(int source)
    {
        Item item;
        EXPECT_TRUE(m_Scheduler.Dequeue(source, item, 60000));
        return IsIntResponse(item.get()) ? GetIntResponse(item.get()) : -1;
    }

    // Fills the source's queue up to its item limit.
    void Fill(int source)
    {
        // One shared item is queued over and over, which saves allocating 100000 of them. It is an
        // int with no end of transaction after it, so the source is left with an unfinished
        // message.
        const Item value = Int(1);
        // The limit itself is included, so the queue ends up with MaxItemsPerSource + 1 items,
        // 100000 in all. The next ordinary item is the first that has to wait.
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
    // Six ints at 4 bytes each.
    EXPECT_EQ(24u, m_Scheduler.GetTotalBytes());
    // Reading b first, although a was filled first, shows that one source's unread items don't
    // hold up another's.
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
    // The refused item isn't counted: the total is still what Fill left.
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
    // Fill left a message without its end, so this item is taken at once, one above the limit.
    // Without it the reader would never see where that message stops.
    EXPECT_TRUE(m_Scheduler.Enqueue(source, std::make_shared<ScpiEndOfTransactionResponse>()));
    EXPECT_EQ(100001u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiResponseDataSchedulerTest, DequeuingMakesRoomForAWaitingEnqueue)
{
    // With the fixture's 50 ms the waiting Enqueue could give up before the Dequeue below makes
    // room.
    ScpiResponseDataScheduler scheduler; // the full 30 s wait
    const int source = NewSource();
    for (uint32_t n = 0; n <= ScpiResponseDataScheduler::MaxItemsPerSource; ++n)
        ASSERT_TRUE(scheduler.Enqueue(source, Int(static_cast<int>(n))));
    auto waiting = std::async(std::launch::async, [&] { return scheduler.Enqueue(source, Int(-5)); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(20)));
    Item item;
    EXPECT_TRUE(scheduler.Dequeue(source, item));
    // The values count up from 0, so a 0 here shows that the oldest item made the room.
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
    // The ten bools are gone from both totals, and what remains is the other source's single
    // 4-byte int.
    EXPECT_EQ(1u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(4u, m_Scheduler.GetTotalBytes());
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Int(1)));
    Item item;
    EXPECT_FALSE(m_Scheduler.Dequeue(source, item));
    EXPECT_FALSE(m_Scheduler.Dequeue(999999, item)); // never registered
    EXPECT_FALSE(m_Scheduler.Enqueue(other, nullptr));
    // The failed Dequeue calls left the caller's item untouched.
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
    // Compares the pointers, not the values: a Dequeue that times out must leave the caller's item
    // as it was.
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
    // The report comes once, with the item that brings the queue to BacklogItems. The vector is
    // read straight after the calls without any waiting, so the listener has to run inside
    // Enqueue, Dequeue and Release.
    for (uint32_t n = 0; n < ScpiResponseDataScheduler::BacklogItems; ++n)
        ASSERT_TRUE(m_Scheduler.Enqueue(a, Int(1)));
    EXPECT_EQ(std::vector<std::string>{A + "+"}, reports);
    // Stops one item short of half, where no report is due yet. The gap between the two marks
    // keeps a queue that hovers around BacklogItems from reporting on every item.
    for (uint32_t n = 0; n < ScpiResponseDataScheduler::BacklogItems / 2 - 1; ++n)
        NextInt(a);
    EXPECT_EQ(1u, reports.size());
    NextInt(a); // half taken down
    EXPECT_EQ((std::vector<std::string>{A + "+", A + "-"}), reports);

    // Bytes likewise; a released source is reported free.
    const Item large = std::make_shared<ScpiStringResponse>(std::string(ScpiResponseDataScheduler::BacklogBytes, 'x'), false);
    // A single item is enough here, as its text alone reaches BacklogBytes.
    ASSERT_TRUE(m_Scheduler.Enqueue(b, large));
    EXPECT_EQ(std::to_string(b) + "+", reports.back());
    m_Registry.Release(b);
    EXPECT_EQ(std::to_string(b) + "-", reports.back());
    EXPECT_EQ(4u, reports.size());
    // The listener refers to the local reports vector, and the fixture's destructor still releases
    // sources after that vector is gone, one of them with items queued.
    m_Scheduler.SetBacklogListener(nullptr);
}

namespace
{

// Stands in for a connection that can be written to directly. It keeps the item pointers in order,
// so a test can check that the very same objects arrived.
class RecordingWriter : public IScpiMessageWriter
{
public:
    explicit RecordingWriter(bool ready) : m_Ready(ready) {}
    bool IsReady() override { return m_Ready; }
    void Write(const std::vector<Item>& items) override { written.insert(written.end(), items.begin(), items.end()); }

    std::vector<Item> written;

private:
    const bool m_Ready;
};

// One row of the table below. The first row meets every condition for the direct way, and each
// later row breaks exactly one of them, so a failure points to the condition that was ignored.
struct WriterCase
{
    const char* name;
    bool hasWriter;
    bool writerReady;
    bool otherWork;
    bool readerWaits;      // false: the reader is busy (still sending) when the answer comes
    bool readerMidMessage; // the reader has taken the start of the message already
    std::size_t textSize;
    bool toWriter;
};

} // namespace

TEST_F(ScpiResponseDataSchedulerTest, ASmallCompleteAnswerGoesToTheWriterOnlyWhileItsReaderWaitsAtAMessageStart)
{
    const std::size_t small = 10;
    const std::size_t large = ScpiResponseDataScheduler::DirectBytes + 1;
    const WriterCase cases[] = {
        {"writer takes it", true, true, false, true, false, small, true},
        {"no writer", false, true, false, true, false, small, false},
        {"writer not ready", true, false, false, true, false, small, false},
        {"others wait for the dispatcher", true, true, true, true, false, small, false},
        {"reader busy", true, true, false, false, false, small, false},
        {"reader inside the message", true, true, false, true, true, small, false},
        {"answer too large", true, true, false, true, false, large, false},
    };
    for (const WriterCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        const int source = NewSource();
        const auto writer = std::make_shared<RecordingWriter>(test.writerReady);
        if (test.hasWriter)
            m_Scheduler.SetMessageWriter(source, writer);
        // Comparing the id also checks that the scheduler asks about the source being answered.
        // With a different id the probe would say false and the "others wait" case would fail.
        m_Scheduler.SetOtherWorkProbe([&](int asked) { return test.otherWork && asked == source; });
        if (test.readerMidMessage)
        {
            // Queued before the reader starts, so the reader takes the 7 first and then waits in
            // the middle of a message.
            ASSERT_TRUE(m_Scheduler.Enqueue(source, Int(7)));
        }
        // The reader takes items up to a message's end, or until the source is gone.
        auto read = [&] {
            std::vector<Item> items;
            for (Item item; m_Scheduler.Dequeue(source, item);)
            {
                items.push_back(item);
                if (IsEndOfTransactionResponse(item.get()))
                    break;
            }
            return items;
        };
        std::future<std::vector<Item>> reader;
        if (test.readerWaits)
        {
            reader = std::async(std::launch::async, read);
            // Starting the thread isn't enough: if the answer came before the reader was waiting,
            // it would be queued and the writer case would fail.
            while (!m_Scheduler.HasWaitingReader(source))
                std::this_thread::yield();
        }
        const Item text = std::make_shared<ScpiStringResponse>(std::string(test.textSize, 'x'), false);
        const Item end = std::make_shared<ScpiEndOfTransactionResponse>();
        ASSERT_TRUE(m_Scheduler.Enqueue(source, text));
        ASSERT_TRUE(m_Scheduler.Enqueue(source, end));
        if (test.toWriter)
        {
            // The writer must have both items by the time the second Enqueue returns, and the
            // checks after this one show that nothing stayed in the queue.
            EXPECT_EQ((std::vector<Item>{text, end}), writer->written);
            EXPECT_TRUE(m_Scheduler.IsSourceIdle(source));
            EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
            m_Registry.Release(source); // ends the reader, which got nothing
            EXPECT_TRUE(reader.get().empty());
        }
        else
        {
            EXPECT_TRUE(writer->written.empty());
            // A busy reader is played by reading only now, on the test thread, after the whole
            // answer has been queued.
            const std::vector<Item> items = test.readerWaits ? reader.get() : read();
            // The reader inside the message also returns the leading 7, three items in all, so
            // only the last two are compared.
            ASSERT_GE(items.size(), 2u);
            EXPECT_EQ(end, items.back());
            EXPECT_EQ(text, items[items.size() - 2]);
        }
    }
    // The probe refers to variables of the last loop pass, which no longer exist.
    m_Scheduler.SetOtherWorkProbe(nullptr);
}

// Two clients that leave 24 MiB each unread fill the totals: another client's
// answers still go through at once, and so does that client's part of a large
// answer up to its own share; beyond it, it waits for room like anyone.
TEST_F(ScpiResponseDataSchedulerTest, AnswersOthersLeaveUnreadNeverKeepASourceWithinItsShareWaiting)
{
    // Two readers with eight pieces each make sixteen, which is exactly MaxBytesInTotal.
    const auto piece = std::make_shared<std::vector<uint8_t>>(ScpiResponseDataScheduler::MaxBytesInTotal / 16, 'x');
    // All sixteen entries share this one block, yet each counts in full towards the total, so the
    // limit is reached with the memory of a single piece.
    const Item block = std::make_shared<ScpiBlockDataResponse>(piece);
    for (int reader = 0; reader < 2; ++reader)
    {
        const int unread = NewSource();
        for (int n = 0; n < 8; ++n)
            ASSERT_TRUE(m_Scheduler.Enqueue(unread, block));
    }
    ASSERT_EQ(ScpiResponseDataScheduler::MaxBytesInTotal, m_Scheduler.GetTotalBytes());
    const int other = NewSource();
    EXPECT_TRUE(m_Scheduler.Enqueue(other, Int(1)));
    EXPECT_TRUE(m_Scheduler.Enqueue(other, std::make_shared<ScpiEndOfTransactionResponse>()));
    EXPECT_EQ(1, NextInt(other));
    const Item share = std::make_shared<ScpiBlockDataResponse>(
        std::make_shared<std::vector<uint8_t>>(ScpiResponseDataScheduler::BacklogBytes, 'y'));
    // Brings this source up to its own share of BacklogBytes while the total is already full. The
    // int after it is beyond that share, and as nobody reads, it is refused after ShortWaitMs.
    EXPECT_TRUE(m_Scheduler.Enqueue(other, share));
    EXPECT_FALSE(m_Scheduler.Enqueue(other, Int(2)));
}
