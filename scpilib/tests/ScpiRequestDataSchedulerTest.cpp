#include "RecordingRequestSink.h"

#include "common/InvalidOperationException.h"
#include "common/UniqueIdRegistry.h"
#include "ConnectionDroppedException.h"
#include "ConnectionTimeoutException.h"
#include "ScpiCommandEnd.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiTransactionEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace VeltraneInstrument;
using ScpiEngineTest::Describe;

namespace
{

using Item = std::shared_ptr<ScpiRequestItem>;

// Bound on every wait of a test, so a fault fails it instead of hanging it.
constexpr auto Bound = std::chrono::seconds(60);
constexpr int BoundMs = 60000;

Item Command(const std::string& name)
{
    return std::make_shared<ScpiCommand>(
        false, std::make_shared<std::vector<ScpiMnemonic>>(1, ScpiMnemonic{name, false, 0}), false, false);
}

Item Data(std::size_t size)
{
    return std::make_shared<ScpiArgument>(ScpiArgument::Block, std::vector<char>(size, 'x'), false);
}

Item End()
{
    return std::make_shared<ScpiTransactionEnd>();
}

// So much data that a streaming source's unfinished transaction is handed out at once.
Item Streamed()
{
    return Data(ScpiRequestDataScheduler::StreamingStartBytes);
}

const std::string StreamedText = "B[" + std::to_string(ScpiRequestDataScheduler::StreamingStartBytes) + "]";

ScpiRequestSchedulerSettings ShortWaits()
{
    ScpiRequestSchedulerSettings settings;
    settings.transactionWaitMs = 200;
    settings.housekeepingPeriodMs = 10;
    settings.closedSourceLifetimeMs = 300;
    settings.abandonedTransactionMs = 300;
    return settings;
}

class ScpiRequestDataSchedulerTest : public testing::Test
{
protected:
    explicit ScpiRequestDataSchedulerTest(const ScpiRequestSchedulerSettings& settings = ShortWaits())
        : m_Scheduler(settings)
    {
        m_TouchedConnection = m_Registry.ConnectTouched([this](int source) {
            std::lock_guard<std::mutex> lock(m_TouchedMutex);
            m_Touched.push_back(source);
        });
    }

    ~ScpiRequestDataSchedulerTest() override
    {
        m_Registry.DisconnectTouched(m_TouchedConnection);
        for (int source : m_Allocated)
            m_Registry.Release(source);
    }

    int NewSource(bool streaming)
    {
        const int source = m_Registry.Allocate();
        m_Allocated.push_back(source);
        m_Scheduler.SetStreaming(source, streaming);
        return source;
    }

    // The next `count` items as "source:item", separated by blanks.
    std::string Take(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
        {
            int source = 0;
            Item item;
            if (!m_Scheduler.Dequeue(source, item, BoundMs))
                return text + " (nothing)";
            text += (text.empty() ? "" : " ") + std::to_string(source) + ":" + Describe(item.get());
        }
        return text;
    }

    std::vector<int> Touched()
    {
        std::lock_guard<std::mutex> lock(m_TouchedMutex);
        return m_Touched;
    }

    UniqueIdRegistry& m_Registry = UniqueIdRegistry::GetInstance();
    ScpiRequestDataScheduler m_Scheduler;
    std::vector<int> m_Allocated;
    boost::signals2::connection m_TouchedConnection;
    std::mutex m_TouchedMutex;
    std::vector<int> m_Touched;
};

class ScpiRequestDataSchedulerLongWaitTest : public ScpiRequestDataSchedulerTest
{
protected:
    ScpiRequestDataSchedulerLongWaitTest() : ScpiRequestDataSchedulerTest(ScpiRequestSchedulerSettings()) {}
};

// A short continuation wait, so that a dispatcher waiting for an unfinished
// line shows at once, and a client that may pause for a minute.
ScpiRequestSchedulerSettings PatientClients()
{
    ScpiRequestSchedulerSettings settings = ShortWaits();
    settings.abandonedTransactionMs = BoundMs;
    return settings;
}

class ScpiRequestDataSchedulerUnfinishedLineTest : public ScpiRequestDataSchedulerTest
{
protected:
    ScpiRequestDataSchedulerUnfinishedLineTest() : ScpiRequestDataSchedulerTest(PatientClients()) {}

    bool Ready()
    {
        int source = 0;
        Item item;
        if (!m_Scheduler.Dequeue(source, item, 30))
            return false;
        m_Taken = std::to_string(source) + ":" + Describe(item.get());
        return true;
    }

    std::string m_Taken;
};

// Passes the items on and tells when the first one is being passed.
class ForwardingSink : public IScpiRequestDataSink
{
public:
    explicit ForwardingSink(IScpiRequestDataSink& target) : m_Target(target) {}

    bool Enqueue(int source, Item item) override
    {
        if (m_Forwarded++ == 0)
            m_FirstOffered.set_value();
        return m_Target.Enqueue(source, std::move(item));
    }
    bool Enqueue(int source, Item item, int timeoutMs) override
    {
        return m_Target.Enqueue(source, std::move(item), timeoutMs);
    }
    void SetStreaming(int source, bool streaming) override { m_Target.SetStreaming(source, streaming); }

    IScpiRequestDataSink& m_Target;
    int m_Forwarded = 0;
    std::promise<void> m_FirstOffered;
};

std::string Name(int source)
{
    return std::to_string(source);
}

} // namespace

TEST_F(ScpiRequestDataSchedulerTest, SourcesAreServedInTurnOneWholeTransactionAtATime)
{
    const int a = NewSource(true);
    const int b = NewSource(true);
    const int c = NewSource(true);
    m_Scheduler.Enqueue(b, Command("B0"));
    m_Scheduler.Enqueue(b, End());
    EXPECT_EQ(Name(b) + ":B0 " + Name(b) + ":END", Take(2));

    for (int source : {a, b, c})
    {
        m_Scheduler.Enqueue(source, Command("X" + Name(source)));
        m_Scheduler.Enqueue(source, End());
    }
    const std::string expected = Name(c) + ":X" + Name(c) + " " + Name(c) + ":END " + Name(a) + ":X" + Name(a) + " " +
                                 Name(a) + ":END " + Name(b) + ":X" + Name(b) + " " + Name(b) + ":END";
    EXPECT_EQ(expected, Take(6));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiRequestDataSchedulerTest, AServedTransactionKeepsOtherSourcesWaiting)
{
    const int a = NewSource(true);
    const int b = NewSource(false);
    m_Scheduler.Enqueue(a, Streamed());
    EXPECT_EQ(Name(a) + ":" + StreamedText, Take(1));
    m_Scheduler.Enqueue(b, Command("B1"));
    m_Scheduler.Enqueue(b, End());
    m_Scheduler.Enqueue(a, Command("A2"));
    m_Scheduler.Enqueue(a, End());
    EXPECT_EQ(Name(a) + ":A2 " + Name(a) + ":END " + Name(b) + ":B1 " + Name(b) + ":END", Take(4));
}

TEST_F(ScpiRequestDataSchedulerTest, ANonStreamingSourceIsPickedOnlyWithAWholeTransaction)
{
    const int source = NewSource(false);
    m_Scheduler.Enqueue(source, Command("A"));
    int taken = -1;
    Item item = End();
    const Item before = item;
    EXPECT_FALSE(m_Scheduler.Dequeue(taken, item, 0));
    EXPECT_FALSE(m_Scheduler.Dequeue(taken, item, 30));
    EXPECT_EQ(-1, taken);
    EXPECT_EQ(before, item);
    m_Scheduler.Enqueue(source, End());
    EXPECT_EQ(Name(source) + ":A " + Name(source) + ":END", Take(2));
}

TEST_F(ScpiRequestDataSchedulerTest, ASilentServedSourceTimesOutAndIsTouched)
{
    const int source = NewSource(true);
    m_Scheduler.Enqueue(source, Streamed());
    EXPECT_EQ(Name(source) + ":" + StreamedText, Take(1));
    try
    {
        Take(1);
        FAIL() << "no time-out";
    }
    catch (const ConnectionTimeoutException& timeout)
    {
        EXPECT_EQ(2002, timeout.GetErrorCode());
        EXPECT_EQ("Connection timed out", timeout.GetMessage());
        EXPECT_EQ(source, timeout.GetSourceId());
    }
    EXPECT_EQ(std::vector<int>{source}, Touched());
    // The source stays registered; what it sends next is a new transaction.
    m_Scheduler.Enqueue(source, Command("B"));
    m_Scheduler.Enqueue(source, End());
    EXPECT_EQ(Name(source) + ":B " + Name(source) + ":END", Take(2));
}

TEST_F(ScpiRequestDataSchedulerLongWaitTest, AServedSourceThatGoesAwayIsDroppedWithoutWaiting)
{
    // Released with an empty queue, and released with items queued but no
    // transaction end to come: both are dropped at once, not after 10 s.
    for (bool itemsLeft : {false, true})
    {
        const int source = NewSource(true);
        m_Scheduler.Enqueue(source, Streamed());
        if (itemsLeft)
            m_Scheduler.Enqueue(source, Command("B"));
        EXPECT_EQ(Name(source) + ":" + StreamedText, Take(1));
        auto next = std::async(std::launch::async, [&] {
            int taken = 0;
            Item item;
            if (itemsLeft)
                m_Scheduler.Dequeue(taken, item);
            m_Scheduler.Dequeue(taken, item);
        });
        m_Registry.Release(source);
        ASSERT_EQ(std::future_status::ready, next.wait_for(Bound));
        try
        {
            next.get();
            FAIL() << "not dropped";
        }
        catch (const ConnectionDroppedException& dropped)
        {
            EXPECT_EQ(2001, dropped.GetErrorCode());
            EXPECT_EQ("Connection dropped", dropped.GetMessage());
            EXPECT_EQ(source, dropped.GetSourceId());
        }
        EXPECT_FALSE(m_Scheduler.HasSource(source));
        EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
    }
}

TEST_F(ScpiRequestDataSchedulerTest, AReleasedSourceStillHandsOutItsWholeTransactions)
{
    const int source = NewSource(false);
    m_Scheduler.Enqueue(source, Command("A"));
    m_Scheduler.Enqueue(source, End());
    m_Scheduler.Enqueue(source, Command("B")); // unfinished: dropped as the source closed
    m_Registry.Release(source);
    EXPECT_EQ(Name(source) + ":A " + Name(source) + ":END", Take(2));
    for (int i = 0; i < 6000 && m_Scheduler.HasSource(source); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m_Scheduler.HasSource(source));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(0u, m_Scheduler.GetTotalBytes());
}

TEST_F(ScpiRequestDataSchedulerTest, AClosedSourceNeverDrainedIsRemovedAfterItsLifetime)
{
    const int blocker = NewSource(true);
    const int source = NewSource(true);
    m_Scheduler.Enqueue(blocker, Command("X")); // served, so the other waits
    EXPECT_EQ(Name(blocker) + ":X", Take(1));
    m_Scheduler.Enqueue(source, Data(100));
    m_Scheduler.Enqueue(source, End());
    m_Registry.Release(source);
    EXPECT_TRUE(m_Scheduler.HasSource(source));
    EXPECT_EQ(2u, m_Scheduler.GetTotalItems());
    for (int i = 0; i < 6000 && m_Scheduler.HasSource(source); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m_Scheduler.HasSource(source));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(0u, m_Scheduler.GetTotalBytes());
}

TEST_F(ScpiRequestDataSchedulerTest, ItemLimitsPerSourceAndInTotal)
{
    const Item marker = End();
    std::vector<int> sources;
    for (int i = 0; i < 10; ++i)
    {
        sources.push_back(NewSource(false));
        for (uint32_t n = 0; n < 100000; ++n)
            ASSERT_TRUE(m_Scheduler.Enqueue(sources.back(), marker, 0));
        EXPECT_FALSE(m_Scheduler.Enqueue(sources.back(), marker, 0)) << "source " << i;
    }
    EXPECT_EQ(1000000u, m_Scheduler.GetTotalItems());
    const int another = NewSource(true);
    EXPECT_FALSE(m_Scheduler.Enqueue(another, marker, 0));

    // An untimed enqueue waits until a dequeue makes room.
    auto waiting = std::async(std::launch::async, [&] { return m_Scheduler.Enqueue(another, marker); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(20)));
    EXPECT_EQ(Name(sources[0]) + ":END", Take(1));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(Bound));
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(1000000u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiRequestDataSchedulerTest, ByteLimitsPerSourceAndInTotal)
{
    const int a = NewSource(true);
    const int b = NewSource(true);
    const int c = NewSource(true);
    EXPECT_TRUE(m_Scheduler.Enqueue(a, Data(ScpiRequestDataScheduler::MaxBytesPerSource), 0));
    EXPECT_FALSE(m_Scheduler.Enqueue(a, Data(1), 0));
    EXPECT_TRUE(m_Scheduler.Enqueue(a, End(), 0)); // markers count only as items
    EXPECT_TRUE(m_Scheduler.Enqueue(b, Data(16 * 1024 * 1024), 0));
    EXPECT_EQ(ScpiRequestDataScheduler::MaxBytesInTotal, m_Scheduler.GetTotalBytes());
    EXPECT_FALSE(m_Scheduler.Enqueue(c, Data(1), 0));

    // An untimed enqueue waits until its source vanishes, and then refuses.
    auto waiting = std::async(std::launch::async, [&] { return m_Scheduler.Enqueue(c, Data(1)); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(20)));
    m_Registry.Release(c);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(Bound));
    EXPECT_FALSE(waiting.get());
}

TEST_F(ScpiRequestDataSchedulerTest, UnregisteredSourcesAreRefused)
{
    EXPECT_FALSE(m_Scheduler.Enqueue(999999, Command("A")));
    EXPECT_FALSE(m_Scheduler.Enqueue(999999, Command("A"), 10));
    const int source = NewSource(true);
    EXPECT_FALSE(m_Scheduler.Enqueue(source, nullptr));
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Data(ScpiRequestDataScheduler::MaxBytesPerSource + 1)));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
    for (bool streaming : {true, false})
    {
        try
        {
            m_Scheduler.SetStreaming(999999, streaming);
            FAIL();
        }
        catch (const InvalidOperationException& error)
        {
            EXPECT_EQ(3000, error.GetErrorCode());
            EXPECT_EQ("Cannot enable SCPI streaming (requested source ID is not registered)", error.GetMessage());
        }
    }
}

TEST_F(ScpiRequestDataSchedulerTest, AnAbandonedUnfinishedTransactionIsDropped)
{
    // A non-streaming source that stops in the middle of a transaction loses
    // its unfinished tail once it stayed silent, instead of pinning it for
    // ever; it stays registered, and its parser is touched.
    const int source = NewSource(false);
    m_Scheduler.Enqueue(source, Command("A"));
    m_Scheduler.Enqueue(source, End());
    m_Scheduler.Enqueue(source, Command("B"));
    m_Scheduler.Enqueue(source, Data(1000));
    for (int i = 0; i < 6000 && (m_Scheduler.GetTotalItems() > 2 || Touched().empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(2u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(1u, m_Scheduler.GetTotalBytes());
    EXPECT_EQ(std::vector<int>{source}, Touched());
    EXPECT_TRUE(m_Scheduler.HasSource(source));
    EXPECT_EQ(Name(source) + ":A " + Name(source) + ":END", Take(2));
}

TEST_F(ScpiRequestDataSchedulerLongWaitTest, AFullQueueWithoutTransactionEndIsDroppedAtOnce)
{
    // Such a queue could never be picked; the source's enqueue is refused and
    // its unfinished transaction dropped, so it stalls nobody.
    const int source = NewSource(false);
    const Item marker = std::make_shared<ScpiCommandEnd>();
    for (uint32_t n = 0; n < 100000; ++n)
        ASSERT_TRUE(m_Scheduler.Enqueue(source, marker));
    EXPECT_FALSE(m_Scheduler.Enqueue(source, marker));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
    EXPECT_EQ(std::vector<int>{source}, Touched());
    EXPECT_TRUE(m_Scheduler.Enqueue(source, Command("A")));
}

TEST_F(ScpiRequestDataSchedulerLongWaitTest, ARefusedTimedEnqueueDropsTheUnfinishedTransaction)
{
    const int filler = NewSource(true);
    const int filler2 = NewSource(true);
    const int source = NewSource(false);
    m_Scheduler.Enqueue(source, Command("A"));
    m_Scheduler.Enqueue(source, End());
    m_Scheduler.Enqueue(source, Command("B"));
    m_Scheduler.Enqueue(filler, Data(ScpiRequestDataScheduler::MaxBytesPerSource));
    m_Scheduler.Enqueue(filler2, Data(ScpiRequestDataScheduler::MaxBytesInTotal -
                                      ScpiRequestDataScheduler::MaxBytesPerSource - 2));
    EXPECT_FALSE(m_Scheduler.Enqueue(source, Data(10), 0));
    EXPECT_EQ(4u, m_Scheduler.GetTotalItems()); // the source's whole transaction and the fillers
    EXPECT_TRUE(Touched().empty());             // its parser knows: it refused the item
}

TEST_F(ScpiRequestDataSchedulerTest, AResetOfAParserWaitingForRoomDoesNotDeadlock)
{
    // A source's unfinished transaction is given up on while its parser waits
    // for room in the totals (which others fill) with the rest of the message.
    // The reset must neither wait for that parser nor let anything of the
    // reset message through.
    const int client = NewSource(false);
    const int b = NewSource(false);
    const int c = NewSource(false);
    ForwardingSink sink(m_Scheduler);
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(client);
    const Item x = Command("X");
    ASSERT_TRUE(m_Scheduler.Enqueue(b, Data(ScpiRequestDataScheduler::MaxBytesInTotal / 2), 0));
    ASSERT_TRUE(m_Scheduler.Enqueue(b, End(), 0));
    const uint32_t cBytes = ScpiRequestDataScheduler::MaxBytesInTotal - m_Scheduler.GetTotalBytes() - x->GetSize();
    ASSERT_TRUE(m_Scheduler.Enqueue(c, Data(cBytes), 0));
    ASSERT_TRUE(m_Scheduler.Enqueue(c, End(), 0));
    // X takes the last room, and the abandoned-transaction time runs from now.
    ASSERT_TRUE(m_Scheduler.Enqueue(client, x, 0));
    const std::string rest = "W 1,2;Y\nZ\n";
    auto writer = std::async(std::launch::async, [&] {
        return parser.Write(std::vector<char>(rest.begin(), rest.end()), rest.size());
    });
    sink.m_FirstOffered.get_future().wait(); // the parser now waits for room with W
    for (int i = 0; i < 6000 && Touched().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::vector<int>{client}, Touched());
    ASSERT_EQ(std::future_status::ready, writer.wait_for(Bound));
    EXPECT_FALSE(writer.get()); // W went with the transaction given up on
    // The room that X left takes the next message.
    EXPECT_EQ(Name(client) + ":Z " + Name(client) + ":; " + Name(client) + ":END " + Name(b) + ":B[25165824] " +
                  Name(b) + ":END " + Name(c) + ":B[" + std::to_string(cBytes) + "] " + Name(c) + ":END",
              Take(7));
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
}

TEST_F(ScpiRequestDataSchedulerTest, DestructionDoesNotWaitOutTheHousekeepingSleep)
{
    ScpiRequestSchedulerSettings settings;
    settings.housekeepingPeriodMs = 3600 * 1000;
    auto destroyed = std::async(std::launch::async, [&] { ScpiRequestDataScheduler scheduler(settings); });
    EXPECT_EQ(std::future_status::ready, destroyed.wait_for(Bound));
}

TEST_F(ScpiRequestDataSchedulerUnfinishedLineTest, AnotherSourcesTimeOutLeavesAMessageInProgressAlone)
{
    const int waiting = NewSource(false);
    const int silent = NewSource(true);
    ScpiRequestParser waitingParser(m_Scheduler);
    waitingParser.SetConnectionId(waiting);
    ScpiRequestParser silentParser(m_Scheduler);
    silentParser.SetConnectionId(silent);
    const auto write = [](ScpiRequestParser& parser, const std::string& text) {
        return parser.Write(std::vector<char>(text.begin(), text.end()), text.size());
    };

    // The silent source's message carries enough data to be handed out unfinished.
    const std::string block(ScpiRequestDataScheduler::StreamingStartBytes, 'b');
    write(silentParser, "X 1,#5" + std::to_string(block.size()) + block + ",");
    write(waitingParser, "A 1,");
    const std::size_t pieces = block.size() / 8192;
    EXPECT_EQ(0u, Take(2 + int(pieces)).find(Name(silent) + ":X " + Name(silent) + ":T(1) "));
    EXPECT_THROW(Take(1), ConnectionTimeoutException);
    write(waitingParser, "2\n");
    write(silentParser, "2\nY\n"); // parsed afresh: the stray rest is a faulty message of its own
    EXPECT_EQ(Name(waiting) + ":A " + Name(waiting) + ":T(1) " + Name(waiting) + ":T(2) " + Name(waiting) + ":; " +
                  Name(waiting) + ":END",
              Take(5));
    EXPECT_EQ(Name(silent) + ":ERR " + Name(silent) + ":END " + Name(silent) + ":Y " + Name(silent) + ":; " +
                  Name(silent) + ":END",
              Take(5));
}

// The dispatcher watches for a moment before it sleeps. Each item here is the
// last one until the dispatcher has taken it, so a wake-up lost between the
// watch and the sleep would leave the dispatcher asleep for good (choosing a
// source, without limit) or for the transaction wait (10 s, within one): gaps
// below, around and beyond the watch, within a transaction and between two.
TEST_F(ScpiRequestDataSchedulerLongWaitTest, AnItemComingAroundTheDispatchersWatchIsTakenWithoutAWakeUpLost)
{
    const int source = NewSource(true);
    const int gapsUs[] = {0, 30, 80, 95, 100, 105, 120, 200, 400};
    constexpr int Rounds = 3;
    constexpr int Items = Rounds * 9 * 2;
    // Each transaction streams from its first item on.
    const Item first = Streamed();
    // Far below the transaction wait, far above what the items take.
    constexpr auto NoWakeUpLost = std::chrono::seconds(8);
    std::atomic<int> taken{0};
    auto dispatcher = std::async(std::launch::async, [&] {
        try
        {
            for (int i = 0; i < Items; ++i)
            {
                int from = 0;
                Item item;
                m_Scheduler.Dequeue(from, item);
                ++taken;
            }
        }
        catch (const std::exception&)
        {
        }
    });
    bool allTaken = true;
    int given = 0;
    for (int round = 0; round < Rounds && allTaken; ++round)
        for (int gap : gapsUs)
            for (const Item& item : {first, End()})
            {
                const auto deadline = std::chrono::steady_clock::now() + NoWakeUpLost;
                while (allTaken && taken < given && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                allTaken = allTaken && taken == given;
                std::this_thread::sleep_for(std::chrono::microseconds(gap));
                m_Scheduler.Enqueue(source, item);
                ++given;
            }
    allTaken = allTaken && dispatcher.wait_for(NoWakeUpLost) == std::future_status::ready;
    // A dispatcher left asleep is woken to finish.
    while (dispatcher.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        m_Scheduler.Enqueue(source, End());
    EXPECT_TRUE(allTaken);
}

TEST_F(ScpiRequestDataSchedulerTest, ASourceIsIdleWithoutQueuedRequestsAndWithoutATransactionInProgress)
{
    const int a = NewSource(true);
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a));
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a + 100000)); // not registered
    ASSERT_TRUE(m_Scheduler.Enqueue(a, Command("A")));
    EXPECT_FALSE(m_Scheduler.IsSourceIdle(a));
    EXPECT_EQ(Name(a) + ":A", Take(1));
    EXPECT_FALSE(m_Scheduler.IsSourceIdle(a)); // its transaction is being handed out
    ASSERT_TRUE(m_Scheduler.Enqueue(a, End()));
    EXPECT_EQ(Name(a) + ":END", Take(1));
    EXPECT_TRUE(m_Scheduler.IsSourceIdle(a));
}

TEST_F(ScpiRequestDataSchedulerTest, AStreamingSourceTakesOnlyItsShareAndItsParserRefillsAQuarter)
{
    const int a = NewSource(true);
    const Item marker = std::make_shared<ScpiCommandEnd>();
    for (uint32_t n = 0; n < ScpiRequestDataScheduler::MaxStreamingItemsPerSource; ++n)
        ASSERT_TRUE(m_Scheduler.Enqueue(a, marker, 0));
    EXPECT_FALSE(m_Scheduler.Enqueue(a, marker, 0));
    // Bytes likewise; a marker counts only as an item, and an item larger than
    // the share alone is taken into an empty queue.
    const int b = NewSource(true);
    EXPECT_TRUE(m_Scheduler.Enqueue(b, Data(ScpiRequestDataScheduler::MaxStreamingBytesPerSource + 1), 0));
    EXPECT_FALSE(m_Scheduler.Enqueue(b, Data(1), 0));
    EXPECT_TRUE(m_Scheduler.Enqueue(b, End(), 0));

    auto waiting = std::async(std::launch::async, [&] { return m_Scheduler.Enqueue(a, marker); });
    Take(ScpiRequestDataScheduler::MaxStreamingItemsPerSource / 4);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(Bound));
    EXPECT_TRUE(waiting.get());
}

TEST_F(ScpiRequestDataSchedulerTest, TheServedSourceQueuesTheRestOfItsTransactionBeyondFullTotals)
{
    const int served = NewSource(true);
    ASSERT_TRUE(m_Scheduler.Enqueue(served, Streamed()));
    // Non-streaming sources with whole transactions fill the totals.
    for (int source = NewSource(false);; source = NewSource(false))
    {
        uint32_t n = 0;
        while (n <= ScpiRequestDataScheduler::MaxItemsPerSource && m_Scheduler.Enqueue(source, End(), 0))
            ++n;
        if (n <= ScpiRequestDataScheduler::MaxItemsPerSource)
            break;
    }
    EXPECT_EQ(Name(served) + ":" + StreamedText, Take(1));
    ASSERT_TRUE(m_Scheduler.Enqueue(m_Allocated.back(), End(), 0)); // the room it made is taken
    EXPECT_EQ(ScpiRequestDataScheduler::MaxItemsInTotal + 1, m_Scheduler.GetTotalItems());

    // Only the dispatcher, which waits for this transaction, could make room.
    EXPECT_TRUE(m_Scheduler.Enqueue(served, std::make_shared<ScpiCommandEnd>(), 0));
    EXPECT_TRUE(m_Scheduler.Enqueue(served, End(), 0));
    // What comes after its transaction waits for room as any other source's.
    EXPECT_FALSE(m_Scheduler.Enqueue(served, Command("B"), 0));
    EXPECT_EQ(Name(served) + ":; " + Name(served) + ":END", Take(2));
}

TEST_F(ScpiRequestDataSchedulerTest, AHeldSourceGetsNoNewTransactionUntilItIsLetGo)
{
    const int a = NewSource(true);
    const int b = NewSource(true);
    m_Scheduler.HoldSource(a, true);
    m_Scheduler.HoldSource(999999, true); // unknown: nothing
    ASSERT_TRUE(m_Scheduler.Enqueue(a, Command("A")));
    ASSERT_TRUE(m_Scheduler.Enqueue(a, End()));
    ASSERT_TRUE(m_Scheduler.Enqueue(b, Streamed()));
    EXPECT_EQ(Name(b) + ":" + StreamedText, Take(1));
    // Held while served: its transaction goes on.
    m_Scheduler.HoldSource(b, true);
    ASSERT_TRUE(m_Scheduler.Enqueue(b, End()));
    EXPECT_EQ(Name(b) + ":END", Take(1));
    int source = 0;
    Item item;
    EXPECT_FALSE(m_Scheduler.Dequeue(source, item, 20));

    // Letting go wakes a waiting dispatcher.
    auto dispatcher = std::async(std::launch::async, [&] { return Take(2); });
    EXPECT_EQ(std::future_status::timeout, dispatcher.wait_for(std::chrono::milliseconds(20)));
    m_Scheduler.HoldSource(a, false);
    ASSERT_EQ(std::future_status::ready, dispatcher.wait_for(Bound));
    EXPECT_EQ(Name(a) + ":A " + Name(a) + ":END", dispatcher.get());
}

TEST_F(ScpiRequestDataSchedulerTest, AClosedSourceTakesNoMoreItemsButItsTransactionsAreCarriedOut)
{
    // A held source's parser waits for room; the source closes (its client
    // left): the parser is refused at once, the queued transactions are still
    // handed out, held or not.
    const int a = NewSource(true);
    m_Scheduler.HoldSource(a, true);
    for (uint32_t n = 0; n < ScpiRequestDataScheduler::MaxStreamingItemsPerSource / 2; ++n)
    {
        ASSERT_TRUE(m_Scheduler.Enqueue(a, Command("R")));
        ASSERT_TRUE(m_Scheduler.Enqueue(a, End()));
    }
    auto parser = std::async(std::launch::async, [&] { return m_Scheduler.Enqueue(a, Command("X")); });
    EXPECT_EQ(std::future_status::timeout, parser.wait_for(std::chrono::milliseconds(20)));
    m_Registry.Release(a);
    ASSERT_EQ(std::future_status::ready, parser.wait_for(Bound));
    EXPECT_FALSE(parser.get());
    EXPECT_FALSE(m_Scheduler.Enqueue(a, Command("Y"), 0));
    EXPECT_EQ(Name(a) + ":R " + Name(a) + ":END", Take(2));
    Take(ScpiRequestDataScheduler::MaxStreamingItemsPerSource - 2);
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
}


TEST_F(ScpiRequestDataSchedulerUnfinishedLineTest, AnUnfinishedLineWaitsForItsEndWhileOthersAreServed)
{
    const int typing = NewSource(true);
    const int other = NewSource(true);
    ASSERT_TRUE(m_Scheduler.Enqueue(typing, Command("T")));
    ASSERT_TRUE(m_Scheduler.Enqueue(other, Command("O")));
    // Not picked, however long the dispatcher waits for a source.
    ASSERT_TRUE(m_Scheduler.Enqueue(other, End()));
    EXPECT_EQ(Name(other) + ":O " + Name(other) + ":END", Take(2));
    EXPECT_FALSE(Ready());
    EXPECT_FALSE(m_Scheduler.HasOtherReadySource(other));
    // Its line feed comes, however late: the whole line runs.
    ASSERT_TRUE(m_Scheduler.Enqueue(typing, Data(10)));
    ASSERT_TRUE(m_Scheduler.Enqueue(typing, End()));
    EXPECT_EQ(Name(typing) + ":T " + Name(typing) + ":B(xxxxxxxxxx) " + Name(typing) + ":END", Take(3));
    EXPECT_TRUE(Touched().empty());
}

// What makes an unfinished line stream: as much data as a quarter of the
// source's share, as many items, a parser waiting for room, or a client that
// has gone (whose line is then carried out up to where it stops).
TEST_F(ScpiRequestDataSchedulerUnfinishedLineTest, AnUnfinishedLineIsHandedOutOnceItMustStream)
{
    const Item marker = std::make_shared<ScpiCommandEnd>();
    const int bytes = NewSource(true);
    ASSERT_TRUE(m_Scheduler.Enqueue(bytes, Data(ScpiRequestDataScheduler::StreamingStartBytes - 1)));
    EXPECT_FALSE(Ready());
    ASSERT_TRUE(m_Scheduler.Enqueue(bytes, Data(1)));
    ASSERT_TRUE(Ready());
    EXPECT_EQ(Name(bytes) + ":B[" + std::to_string(ScpiRequestDataScheduler::StreamingStartBytes - 1) + "]", m_Taken);
    ASSERT_TRUE(m_Scheduler.Enqueue(bytes, End()));
    Take(2);

    const int items = NewSource(true);
    for (uint32_t n = 1; n < ScpiRequestDataScheduler::StreamingStartItems; ++n)
        ASSERT_TRUE(m_Scheduler.Enqueue(items, marker));
    EXPECT_FALSE(Ready());
    ASSERT_TRUE(m_Scheduler.Enqueue(items, marker));
    ASSERT_TRUE(Ready());
    ASSERT_TRUE(m_Scheduler.Enqueue(items, End()));
    Take(ScpiRequestDataScheduler::StreamingStartItems);

    const int waiting = NewSource(true);
    ASSERT_TRUE(m_Scheduler.Enqueue(waiting, Data(100)));
    auto parser = std::async(std::launch::async, [&] {
        return m_Scheduler.Enqueue(waiting, Data(ScpiRequestDataScheduler::MaxStreamingBytesPerSource));
    });
    EXPECT_EQ(Name(waiting) + ":B[100]", Take(1));
    ASSERT_EQ(std::future_status::ready, parser.wait_for(Bound));
    EXPECT_TRUE(parser.get());
    ASSERT_TRUE(m_Scheduler.Enqueue(waiting, End()));
    Take(2);

    const int leaving = NewSource(true);
    ASSERT_TRUE(m_Scheduler.Enqueue(leaving, Command("L")));
    EXPECT_FALSE(Ready());
    m_Registry.Release(leaving);
    EXPECT_EQ(Name(leaving) + ":L", Take(1));
    EXPECT_THROW(Take(1), ConnectionDroppedException);
    EXPECT_EQ(0u, m_Scheduler.GetTotalItems());
}

// A client that stays silent with its line unfinished: once the abandoned-
// transaction wait has passed, the line is handed out as it stands and times
// out as soon as its items are used up, without a continuation wait of its own.
TEST_F(ScpiRequestDataSchedulerTest, ASilentClientsUnfinishedLineRunsAndTimesOutAtOnce)
{
    ScpiRequestSchedulerSettings settings = ShortWaits();
    settings.transactionWaitMs = 10 * BoundMs;
    ScpiRequestDataScheduler scheduler(settings);
    const int source = m_Registry.Allocate();
    m_Allocated.push_back(source);
    scheduler.SetStreaming(source, true);
    ASSERT_TRUE(scheduler.Enqueue(source, Command("A")));
    auto dispatcher = std::async(std::launch::async, [&] {
        int taken = 0;
        Item item;
        scheduler.Dequeue(taken, item);
        EXPECT_EQ(source, taken);
        EXPECT_EQ("A", Describe(item.get()));
        scheduler.Dequeue(taken, item);
    });
    const bool timedOut = dispatcher.wait_for(Bound) == std::future_status::ready;
    if (!timedOut)
    {
        // A dispatcher still waiting for the rest is let go.
        m_Allocated.pop_back();
        m_Registry.Release(source);
    }
    ASSERT_TRUE(timedOut);
    EXPECT_THROW(dispatcher.get(), ConnectionTimeoutException);
    EXPECT_EQ(std::vector<int>{source}, Touched());
    // What it sends next is a new transaction, served as any other.
    ASSERT_TRUE(scheduler.Enqueue(source, Command("B")));
    ASSERT_TRUE(scheduler.Enqueue(source, End()));
    int taken = 0;
    Item item;
    ASSERT_TRUE(scheduler.Dequeue(taken, item, BoundMs));
    EXPECT_EQ("B", Describe(item.get()));
}
