// The echoing stand-in for a connection's parser and formatter, on its own and
// behind a real TCP connection.
#include "network/RawDataProcessorMock.h"

#include "common/UniqueIdRegistry.h"
#include "LoopbackPair.h"
#include "network/SocketConnection.h"
#include "network/SocketConnectionManager.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "TestEngine.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace VeltraneInstrument;
using Ksm7100Test::TestClient;

namespace
{

// Takes a std::string, so a plain literal passed here is cut at its first NUL byte.
std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// Builds the text from the chunk's whole range, so NUL bytes in an echo survive the comparison.
std::string ReadText(RawDataProcessorMock& mock, bool& end)
{
    std::shared_ptr<std::vector<char>> chunk;
    EXPECT_TRUE(mock.Read(chunk, end));
    return std::string(chunk->begin(), chunk->end());
}

TEST(RawDataProcessorMockTest, EchoesEachByteAboveTheBlankRaisedByOneAndOnlyTheGivenLength)
{
    RawDataProcessorMock mock(0);
    // The first seven bytes are a, b, c, blank, z, line feed and 0xff. Blank and line feed come
    // back unchanged, z becomes {, and 0xff counts as above the blank and wraps to 0, which is why
    // the expected string needs an explicit length.
    std::vector<char> data = Bytes("abc z\n\xff" "trailing bytes not counted");
    ASSERT_TRUE(mock.Write(data, 7));
    bool end = false;
    EXPECT_EQ(ReadText(mock, end), std::string("bcd {\n\0", 7));
    EXPECT_TRUE(end);
}

TEST(RawDataProcessorMockTest, SecondWriteWaitsUntilTheFirstMessageWasRead)
{
    RawDataProcessorMock mock(0);
    ASSERT_TRUE(mock.Write(Bytes("1\n"), 2));
    // The write needs a thread of its own because it blocks while the first message is unread. The
    // read below frees it.
    auto second = std::async(std::launch::async, [&mock] { return mock.Write(Bytes("2\n"), 2); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    bool end = false;
    EXPECT_EQ(ReadText(mock, end), "2\n");
    EXPECT_TRUE(second.get());
    EXPECT_EQ(ReadText(mock, end), "3\n");
}

TEST(RawDataProcessorMockTest, ReleasedSourceEndsAWaitingRead)
{
    // A registered id is needed here, since the release of exactly this id has to end the read.
    const int id = UniqueIdRegistry::GetInstance().Allocate();
    RawDataProcessorMock mock(id);
    auto read = std::async(std::launch::async, [&mock] {
        std::shared_ptr<std::vector<char>> chunk;
        bool end = false;
        return mock.Read(chunk, end);
    });
    // The release may come before or after the other thread starts waiting; the read has to return
    // false either way.
    UniqueIdRegistry::GetInstance().Release(id);
    EXPECT_FALSE(read.get());
    EXPECT_FALSE(mock.Write(Bytes("x"), 1));
}

// The mock behind a socket connection of its own, while the process-wide
// manager listens: a line with '-' stops the manager from accepting and ends
// the connection.
TEST(RawDataProcessorMockTest, BehindATcpConnectionEchoesAndADashStopsTheListener)
{
    SocketConnectionManager& manager = SocketConnectionManager::GetInstance();
    manager.SetPort(0);
    manager.SetListenAddress("127.0.0.1");
    Ksm7100Test::TestEngine& engine = Ksm7100Test::TestEngine::Instance();
    auto listener = std::async(std::launch::async, [&] { manager.Run(engine.requests, engine.responses); });
    // The dash can only stop a listener that is already running, so the test waits for it first.
    ASSERT_NE(manager.WaitUntilListening(), 0);

    Ksm7100Test::LoopbackPair pair;
    TestClient& client = pair.client;
    auto connection = std::make_shared<SocketConnection>(pair.service, pair.socket);
    // The mock carries the connection's id, so the end of the connection also ends the mock's
    // waiting reads. It serves as both sink and source below.
    auto mock = std::make_shared<RawDataProcessorMock>(connection->GetId());
    auto served = std::async(std::launch::async, [&] { connection->Run(mock, mock); });

    client.Send("abc\n");
    EXPECT_EQ(client.ReadLine(), "bcd\n");
    client.Send("HAL 9000\n");
    // Each letter moves up by one, 9 becomes the colon that follows it in ASCII, and the blank
    // stays.
    EXPECT_EQ(client.ReadLine(), "IBM :111\n");
    client.Send("-\n");
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(connection->GetId()));
    EXPECT_EQ(listener.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
