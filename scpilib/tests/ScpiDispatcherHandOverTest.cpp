// The dispatcher's hand-over with the real parser, schedulers and formatter: a
// transaction whose answers pass the room that its client leaves rests while the
// others are served, keeps its header path and suffixes, and goes on as its client
// reads.
#include "ScpiDispatcher.h"

#include "common/UniqueIdRegistry.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "ScpiSchedulerCoupling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

constexpr unsigned int Megabyte = 1 << 20;
// Answers larger than the room of one source.
constexpr unsigned int LargeMegabytes = ScpiResponseDataScheduler::MaxBytesPerSource / Megabyte + 8;

// The firmware's arrangement: the dispatcher loops on a thread of its own for the
// rest of the process.
struct Engine
{
    Engine()
    {
        CoupleSchedulers(m_Requests, *m_Responses);
        CoupleDispatcher(m_Dispatcher, m_Requests, *m_Responses, [this] { return m_MayTakeOver.load(); });
        m_Dispatcher->RegisterHandler(":IDN?", [](IScpiCommandDispatcher& d) { d.AddStringResponse("engine"); });
        m_Dispatcher->RegisterHandler(":BIG#:DATA?", [this](IScpiCommandDispatcher& d) {
            const unsigned int megabytes = d.GetUnsignedArgument();
            d.FinishCommand();
            Enter();
            d.AddBlockDataSizeResponse(megabytes * Megabyte);
            for (unsigned int n = 0; n < megabytes; ++n)
            {
                Leave();
                d.AddBlockDataResponse(std::make_shared<std::vector<uint8_t>>(Megabyte, uint8_t('a' + n % 26)));
                Enter();
            }
            Leave();
        });
        m_Dispatcher->RegisterHandler(":BIG#:SUFFix?", [](IScpiCommandDispatcher& d) { d.AddIntResponse(d.GetSuffix(0)); });
        std::thread([this] { m_Dispatcher->Run(m_Requests, m_Responses); }).detach();
    }

    // Counts the handlers at work between two answers: never more than one.
    void Enter()
    {
        const int running = ++m_Running;
        int seen = m_MostRunning.load();
        while (running > seen && !m_MostRunning.compare_exchange_weak(seen, running))
        {
        }
    }
    void Leave() { --m_Running; }

    std::shared_ptr<ScpiRequestDataScheduler> m_Requests = std::make_shared<ScpiRequestDataScheduler>();
    std::shared_ptr<ScpiResponseDataScheduler> m_Responses = std::make_shared<ScpiResponseDataScheduler>();
    std::shared_ptr<ScpiDispatcher> m_Dispatcher = std::make_shared<ScpiDispatcher>();
    std::atomic<bool> m_MayTakeOver{true};
    std::atomic<int> m_Running{0};
    std::atomic<int> m_MostRunning{0};
};

Engine& TheEngine()
{
    // Never destroyed: the dispatcher thread runs until the process ends.
    static Engine* engine = new Engine();
    return *engine;
}

struct Client
{
    explicit Client(Engine& engine) : m_Formatter(std::make_shared<ScpiResponseFormatter>(engine.m_Responses))
    {
        engine.m_Requests->SetStreaming(m_Source, true);
        m_Parser.SetConnectionId(m_Source);
        m_Formatter->SetConnectionId(m_Source);
        m_Formatter->EnableTerminator('\n');
    }
    ~Client() { UniqueIdRegistry::GetInstance().Release(m_Source); }

    void Send(const std::string& message)
    {
        const std::vector<char> bytes(message.begin(), message.end());
        ASSERT_TRUE(m_Parser.Write(bytes, bytes.size()));
    }

    // One response message; what came of it when nothing more comes within the wait.
    std::string Answer(int waitMs)
    {
        std::string text;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && m_Formatter->Read(chunk, waitMs, endOfMessage))
            text.append(chunk->begin(), chunk->end());
        return text;
    }

    int m_Source = UniqueIdRegistry::GetInstance().Allocate();
    ScpiRequestParser m_Parser{*TheEngine().m_Requests};
    std::shared_ptr<ScpiResponseFormatter> m_Formatter;
};

std::string LargeAnswer()
{
    const std::string size = std::to_string(LargeMegabytes * Megabyte);
    std::string block = "#" + std::to_string(size.size()) + size;
    for (unsigned int n = 0; n < LargeMegabytes; ++n)
        block.append(Megabyte, char('a' + n % 26));
    return block;
}

void ExpectLarge(const std::string& expected, const std::string& answer)
{
    EXPECT_EQ(expected.size(), answer.size());
    EXPECT_TRUE(expected == answer) << "differs from byte " << std::mismatch(expected.begin(), expected.end(), answer.begin(), answer.end()).first - expected.begin() << " on";
}

// Long enough for a loaded machine, far shorter than the 30 s that the resting
// transaction may wait for its reader.
constexpr int PromptMs = 5000;

TEST(ScpiDispatcherHandOverTest, OthersAreServedWhileAnAnswerWaitsForItsReaderWhichThenGetsItWhole)
{
    Engine& engine = TheEngine();
    Client idle(engine);
    Client other(engine);
    // The relative header after the large answer continues its path and suffix.
    idle.Send(":BIG3:DATA? " + std::to_string(LargeMegabytes) + ";SUFF?\n");
    while (engine.m_Responses->IsSourceIdle(idle.m_Source))
        std::this_thread::yield();
    for (int n = 0; n < 3; ++n)
    {
        other.Send(":IDN?;:BIG7:SUFF?\n");
        EXPECT_EQ("\"engine\";7\n", other.Answer(PromptMs));
    }
    ExpectLarge(LargeAnswer() + ";3\n", idle.Answer(PromptMs));
    EXPECT_EQ(1, engine.m_MostRunning.load());
}

TEST(ScpiDispatcherHandOverTest, AnAnswerWaitsInPlaceWhileNoThreadMayTakeOver)
{
    Engine& engine = TheEngine();
    engine.m_MayTakeOver = false;
    Client idle(engine);
    Client other(engine);
    idle.Send(":BIG1:DATA? " + std::to_string(LargeMegabytes) + "\n");
    while (engine.m_Responses->IsSourceIdle(idle.m_Source))
        std::this_thread::yield();
    other.Send(":IDN?\n");
    // Refused: nothing for the other client while the answer has no room.
    EXPECT_EQ("", other.Answer(200));
    engine.m_MayTakeOver = true;
    // Offered again a moment later, and taken over.
    EXPECT_EQ("\"engine\"\n", other.Answer(PromptMs));
    ExpectLarge(LargeAnswer() + "\n", idle.Answer(PromptMs));
}

} // namespace
