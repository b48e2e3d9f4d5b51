// The TCP listener and its socket connections, in process: the real engine
// behind them and plain socket clients in front.
#include "network/SocketConnectionManager.h"

#include "common/UniqueIdRegistry.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "TestClient.h"
#include "TestEngine.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

using namespace VeltraneInstrument;
using Ksm7100Test::Eventually;
using Ksm7100Test::TestClient;
using Ksm7100Test::TestEngine;

namespace
{

// The engine returns its identification as a quoted string, and the line feed ends the response
// message.
const std::string Idn = std::string("\"") + TestEngine::Identification + "\"\n";

class SocketConnectionManagerTest : public Ksm7100Test::LoggedTest
{
protected:
    // Port 0 lets the system pick a free port. Run blocks, so it gets its own thread, and no
    // client may connect before WaitUntilListening has delivered the real port.
    void Start()
    {
        TestEngine& engine = TestEngine::Instance();
        m_Manager.SetPort(0);
        m_Manager.SetListenAddress("127.0.0.1");
        m_Run = std::async(std::launch::async, [this, &engine] { m_Manager.Run(engine.requests, engine.responses); });
        m_Port = m_Manager.WaitUntilListening();
        ASSERT_NE(m_Port, 0);
    }

    // The order matters: Abort ends accepting, clearing the clients closes their connections, and
    // only then can Run return, because it waits for connected clients. The future is invalid if
    // the test never called Start or has already called get.
    ~SocketConnectionManagerTest() override
    {
        m_Manager.Abort();
        m_Clients.clear();
        if (m_Run.valid())
            m_Run.get();
    }

    // Clients are held by pointer, so a returned reference stays valid when later calls make the
    // vector grow.
    TestClient& Connect()
    {
        m_Clients.push_back(std::make_unique<TestClient>(m_Port));
        return *m_Clients.back();
    }

    // Reads one line only, so the request has to produce exactly one response line; a command
    // without an answer goes through Send instead.
    std::string Ask(TestClient& client, const std::string& request)
    {
        client.Send(request);
        return client.ReadLine();
    }

    bool RunHasReturned() { return m_Run.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

    SocketConnectionManager m_Manager;
    std::future<void> m_Run;
    std::uint16_t m_Port = 0;
    std::vector<std::unique_ptr<TestClient>> m_Clients;
};

TEST_F(SocketConnectionManagerTest, AnswersQueriesWithEveryTerminatorAndSeveralCommandsPerLine)
{
    Start();
    TestClient& client = Connect();
    EXPECT_EQ(Ask(client, "*IDN?\n"), Idn);
    EXPECT_EQ(Ask(client, "*IDN?\r\n"), Idn);
    // A lone CR has to end the message at once; a server waiting for a possible LF would leave
    // this query unanswered.
    EXPECT_EQ(Ask(client, "*IDN?\r"), Idn);
    EXPECT_EQ(Ask(client, "*IDN?;:ECHO? 'a b'\n"), std::string("\"") + TestEngine::Identification + "\";\"a b\"\n");
    // Nothing was left over from the CR LF: the next answer is the next query's.
    EXPECT_EQ(Ask(client, ":ECHO? \"next\"\n"), "\"next\"\n");
}

TEST_F(SocketConnectionManagerTest, JoinsRequestsSplitOverSegmentsAndPassesLongOnes)
{
    Start();
    TestClient& client = Connect();
    client.Send(":EC");
    // The server has read the first segment before the second is sent.
    ASSERT_TRUE(Eventually([&] { return client.ServerHasReadAll(); }));
    client.Send("HO? 'split'\n");
    EXPECT_EQ(client.ReadLine(), "\"split\"\n");

    const std::string text(20000, 'y');
    EXPECT_EQ(Ask(client, ":ECHO? '" + text + "'\n"), "\"" + text + "\"\n");
    // The answer is 1,000,003 bytes long: a million characters, two quotes and the line feed.
    client.Send(":DATA? 1000000\n");
    const std::string answer = client.ReadLine();
    EXPECT_EQ(answer, "\"" + std::string(1000000, 'x') + "\"\n");
}

TEST_F(SocketConnectionManagerTest, ClientsHaveTheirOwnSourcesAndErrorQueues)
{
    Start();
    TestClient& first = Connect();
    TestClient& second = Connect();
    first.Send(":FAIL\n");
    // FAIL sends no answer. This query on the same connection is answered after it has run, so the
    // second client's queue is checked when the error already exists. Counting leaves the error in
    // the queue for the later read.
    EXPECT_EQ(Ask(first, ":SYST:ERR:COUN?\n"), "1\n");
    EXPECT_EQ(Ask(second, ":SYST:ERR?\n"), "0,\"No Error\"\n");
    EXPECT_EQ(Ask(first, ":SYST:ERR?\n"), "3000,\"Test failure\"\n");
    EXPECT_EQ(m_Manager.CountRunningClients(), 2u);
}

TEST_F(SocketConnectionManagerTest, ClientLeavingMidTransactionReleasesItsSourceAndOthersGoOn)
{
    Start();
    TestClient& stayer = Connect();
    EXPECT_EQ(Ask(stayer, "*IDN?\n"), Idn);
    // The registry is shared by the whole process, so the test compares against a base count. The
    // answered query before it ensures that the stayer's source is already included.
    const int live = UniqueIdRegistry::GetInstance().Count();
    {
        TestClient leaver(m_Port);
        // Without this wait the count could still equal the base because the leaver was not yet
        // accepted, and the check after the block would pass without testing anything.
        ASSERT_TRUE(Eventually([&] { return UniqueIdRegistry::GetInstance().Count() == live + 1; }));
        // The sleep keeps the transaction busy while the end of the block destroys the client.
        leaver.Send(":SLEep 200;*IDN?;:DATA? 100000\n");
    }
    EXPECT_TRUE(Eventually([&] { return UniqueIdRegistry::GetInstance().Count() == live; }));
    EXPECT_TRUE(Eventually([&] { return m_Manager.CountRunningClients() == 1; }));
    EXPECT_EQ(Ask(stayer, ":ECHO? 'still here'\n"), "\"still here\"\n");
    EXPECT_EQ(Ask(Connect(), "*IDN?\n"), Idn);
}

TEST_F(SocketConnectionManagerTest, SlowReaderGetsEveryResponseInOrder)
{
    Start();
    // A small receive window, and answers (10 MB) beyond what the kernel lets the
    // server's socket buffer (4 MB at most by default): the server has to wait.
    m_Clients.push_back(std::make_unique<TestClient>(m_Port, 4096));
    TestClient& client = *m_Clients.back();
    std::string requests;
    for (int i = 0; i < 200; ++i)
        requests += ":DATA? 50000;:ECHO? '" + std::to_string(i) + "'\n";
    // All 200 requests go out before anything is read, so the answers pile up on the server's
    // side.
    client.Send(requests);
    ASSERT_TRUE(Eventually([&] { return client.ServerCannotSend(); }));
    for (int i = 0; i < 200; ++i)
    {
        // The index in each answer reveals a lost or swapped one. For index 0 the length is 50002
        // + 1 + 3 + 1 = 50007 bytes.
        const std::string answer = "\"" + std::string(50000, 'x') + "\";\"" + std::to_string(i) + "\"\n";
        ASSERT_EQ(client.ReadBytes(answer.size()), answer);
    }
}

TEST_F(SocketConnectionManagerTest, SmallAndLargeAnswersOfPipelinedMessagesKeepTheirOrder)
{
    // Small answers may go out past the write thread, large ones through it: a small
    // one must never overtake bytes of a large one still on their way.
    Start();
    TestClient& client = Connect();
    std::string requests;
    std::string expected;
    for (int i = 0; i < 300; ++i)
    {
        // Rounds 0, 3, 6 and so on ask for 3000 characters, the others for one. A short echo
        // follows each, so a large answer always has a small one right behind it.
        const int size = i % 3 == 0 ? 3000 : 1;
        requests += ":DATA? " + std::to_string(size) + "\n:ECHO? '" + std::to_string(i) + "'\n";
        expected += "\"" + std::string(size, 'x') + "\"\n\"" + std::to_string(i) + "\"\n";
    }
    client.Send(requests);
    ASSERT_EQ(client.ReadBytes(expected.size()), expected);
    // Single queries afterwards show that the connection still answers normally and that no stray
    // bytes are left in the stream.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Ask(client, "*IDN?\n"), Idn);
}

TEST_F(SocketConnectionManagerTest, AbortStopsAcceptingWhileConnectedClientsGoOn)
{
    m_Manager.Abort(); // before Run: changes nothing
    Start();
    TestClient& client = Connect();
    EXPECT_EQ(Ask(client, "*IDN?\n"), Idn);
    m_Manager.Abort();
    // The listening socket is still open, so the system completes this connection although the
    // manager no longer accepts it.
    TestClient late(m_Port);
    late.Send("*IDN?\n");
    EXPECT_EQ(Ask(client, "*IDN?\n"), Idn);
    // Run has to stay blocked as long as the first client is connected; closing that client is
    // what lets it return.
    EXPECT_EQ(m_Run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    client.Close();
    ASSERT_TRUE(RunHasReturned());
    m_Run.get();
    EXPECT_EQ(late.ReadLine(), ""); // never served
    // Once Run has returned, the port no longer listens and a new connection is refused.
    EXPECT_FALSE(TestClient(m_Port).IsConnected());
    m_Manager.Abort(); // after Run: changes nothing
}

TEST_F(SocketConnectionManagerTest, AtTheLimitTheIdlestClientIsClosedToMakeRoom)
{
    Start();
    for (std::size_t i = 0; i < SocketConnectionManager::MaxClients; ++i)
        Connect();
    // A client's connect can finish before the manager has accepted it, so the test waits until
    // every place is really taken.
    ASSERT_TRUE(Eventually([&] { return m_Manager.CountRunningClients() == SocketConnectionManager::MaxClients; }));
    // The second one has spoken since, so the first is the idlest.
    EXPECT_EQ(Ask(*m_Clients[1], "*IDN?\n"), Idn);
    TestClient& newcomer = Connect();
    EXPECT_EQ(Ask(newcomer, "*IDN?\n"), Idn);
    EXPECT_TRUE(m_Clients.front()->WaitForClose());
    int warnings = 0;
    for (const std::string& line : m_Log.Messages())
        warnings += line.find("to make room for a new client") != std::string::npos ? 1 : 0;
    // Exactly one warning means that one newcomer displaced one client and no more.
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(Ask(*m_Clients[1], "*IDN?\n"), Idn);
    EXPECT_EQ(m_Manager.CountRunningClients(), SocketConnectionManager::MaxClients);
}

TEST_F(SocketConnectionManagerTest, TakenPortFailsAtTheBindStep)
{
    boost::asio::io_service service;
    // This acceptor binds and listens on construction and holds the port until the test ends.
    boost::asio::ip::tcp::acceptor taken(service, {boost::asio::ip::address_v4::loopback(), 0});
    m_Manager.SetPort(taken.local_endpoint().port());
    TestEngine& engine = TestEngine::Instance();
    try
    {
        // Run is called on the test's own thread so that its exception arrives here. The future
        // stays invalid, and the fixture's destructor has nothing to wait for.
        m_Manager.Run(engine.requests, engine.responses);
        FAIL() << "Run did not fail";
    }
    catch (const boost::system::system_error& error)
    {
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // message begins with the name of the failed step.
        EXPECT_EQ(std::string(error.what()).rfind("bind: ", 0), 0u) << error.what();
    }
    EXPECT_EQ(m_Manager.WaitUntilListening(std::chrono::milliseconds(0)), 0);
}

} // namespace
