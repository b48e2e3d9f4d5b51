// How a socket connection ends on errors of its socket, with the echoing mock
// standing where the parser and formatter stand.
#include "network/SocketConnection.h"

#include "common/UniqueIdRegistry.h"
#include "LoopbackPair.h"
#include "network/RawDataProcessorMock.h"
#include "scpilib/IRawResponseDataSource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

using namespace VeltraneInstrument;

namespace
{

class SocketConnectionTest : public ::testing::Test
{
protected:
    // A test that failed half-way leaves no connection serving: the future's
    // destructor waits for it.
    ~SocketConnectionTest() override
    {
        if (m_Served.valid())
            m_Connection->Abort();
    }

    // Runs the connection with the echoing mock as its sink, and as its
    // source unless another is given.
    void Serve(std::shared_ptr<IRawResponseDataSource> source = nullptr)
    {
        m_Mock = std::make_shared<RawDataProcessorMock>(m_Connection->GetId());
        if (!source)
            source = m_Mock;
        m_Served = std::async(std::launch::async, [this, source] { m_Connection->Run(m_Mock, source); });
    }

    bool Ended() { return m_Served.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

    // True once the server socket has no room left: the kernel's buffers of both ends
    // are full, the rest of the answer waits for the client to read.
    bool WaitUntilTheSocketIsFull()
    {
        return Ksm7100Test::Eventually([this] {
            pollfd writable {m_Pair.socket->native_handle(), POLLOUT, 0};
            return ::poll(&writable, 1, 0) == 0;
        });
    }

    Ksm7100Test::LoopbackPair m_Pair;
    std::shared_ptr<SocketConnection> m_Connection = std::make_shared<SocketConnection>(m_Pair.service, m_Pair.socket);
    std::shared_ptr<RawDataProcessorMock> m_Mock;
    std::future<void> m_Served;
};

TEST_F(SocketConnectionTest, ClientCloseEndsTheConnectionAndReleasesItsSource)
{
    Serve();
    m_Pair.client.Send("ok\n");
    EXPECT_EQ(m_Pair.client.ReadLine(), "pl\n");
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(m_Connection->GetId()));
}

TEST_F(SocketConnectionTest, AnyWriteErrorEndsTheConnection)
{
    // Writes fail with EPIPE from now on, reads still work.
    ASSERT_EQ(::shutdown(m_Pair.socket->native_handle(), SHUT_WR), 0);
    Serve();
    m_Pair.client.Send("abc\n");
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(m_Connection->GetId()));
}

TEST_F(SocketConnectionTest, ReadErrorThatRepeatsEndsTheConnection)
{
    // The descriptor now names a directory: every read fails with ENOTSOCK,
    // while the socket itself, kept open by a copy, still signals the bytes
    // the client sends.
    const int socketCopy = ::dup(m_Pair.socket->native_handle());
    const int directory = ::open("/", O_RDONLY);
    ASSERT_GE(directory, 0);
    ASSERT_GE(::dup2(directory, m_Pair.socket->native_handle()), 0);
    ::close(directory);
    Serve();
    m_Pair.client.Send("a");
    const bool ended = Ended();
    ::close(socketCopy);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(m_Connection->GetId()));
}

// Hands out a fixed list of chunks as the formatter does, value by value. The
// chunks from `held` on stand for values whose handler has not run yet: they
// are handed out only after Release(), and the timed read waits for them as
// long as it is told to. Ends when the source is released.
class ChunkListSource : public IRawResponseDataSource
{
public:
    ChunkListSource(int sourceId, const std::vector<std::pair<std::string, bool>>& chunks,
                    std::size_t held = std::numeric_limits<std::size_t>::max())
        : m_SourceId(sourceId), m_Held(held)
    {
        for (const auto& chunk : chunks)
        {
            m_Chunks.emplace_back(std::make_shared<std::vector<char>>(chunk.first.begin(), chunk.first.end()),
                                  chunk.second);
            m_Expected += chunk.first;
        }
        m_HandedOut.assign(m_Chunks.begin(), m_Chunks.end());
        m_Released = UniqueIdRegistry::GetInstance().ConnectReleased([this](int id) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Gone = m_Gone || id == m_SourceId;
            m_Condition.notify_all();
        });
    }
    ~ChunkListSource() override { UniqueIdRegistry::GetInstance().DisconnectReleased(m_Released); }

    bool Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Condition.wait(lock, [this] { return Ready() || m_Gone; });
        return Next(out, endOfMessage);
    }
    bool Read(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Ready() || m_Gone; });
        return Next(out, endOfMessage);
    }
    void EnableTerminator(char) override {}
    void DisableTerminator() override {}

    // The held chunks may be handed out from now on.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = std::numeric_limits<std::size_t>::max();
        m_Condition.notify_all();
    }

    // True once every chunk before the held ones has been taken.
    bool ReachedTheHeldChunks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Taken >= m_Held;
    }

    // Every chunk handed out still holds what it held.
    bool ChunksUntouched() const
    {
        std::string all;
        for (const auto& chunk : m_HandedOut)
            all.append(chunk.first->begin(), chunk.first->end());
        return all == m_Expected;
    }

    const std::string& Expected() const { return m_Expected; }

private:
    bool Ready() const { return !m_Chunks.empty() && m_Taken < m_Held; }

    bool Next(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage)
    {
        if (!Ready())
            return false;
        out = m_Chunks.front().first;
        endOfMessage = m_Chunks.front().second;
        m_Chunks.pop_front();
        ++m_Taken;
        return true;
    }

    using Chunk = std::pair<std::shared_ptr<std::vector<char>>, bool>;
    int m_SourceId;
    std::size_t m_Held;
    std::size_t m_Taken = 0;
    std::deque<Chunk> m_Chunks;
    std::vector<Chunk> m_HandedOut;
    std::string m_Expected;
    boost::signals2::connection m_Released;
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_Gone = false;
};

TEST_F(SocketConnectionTest, ResponseChunksArriveWholeAndInOrder)
{
    // Small values of one message, a message larger than one gathered write,
    // an empty chunk and a message of one chunk.
    const std::string big(SocketConnection::GatherLimit / 2 + 1, 'a');
    auto source = std::make_shared<ChunkListSource>(
        m_Connection->GetId(), std::vector<std::pair<std::string, bool>> {{"1,", false},
                                                                         {"2,", false},
                                                                         {"3", false},
                                                                         {"\n", true},
                                                                         {big, false},
                                                                         {std::string(big.size(), 'b'), false},
                                                                         {std::string(big.size(), 'c'), false},
                                                                         {"", false},
                                                                         {"\n", true},
                                                                         {"x\n", true}});
    Serve(source);
    EXPECT_EQ(m_Pair.client.ReadBytes(source->Expected().size()), source->Expected());
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(source->ChunksUntouched());
}

// An answer of two values whose second handler is late, as on a loaded machine.
std::shared_ptr<ChunkListSource> AnswerWithALateValue(int sourceId)
{
    return std::make_shared<ChunkListSource>(
        sourceId, std::vector<std::pair<std::string, bool>> {{"3;", false}, {"2", false}, {"\n", true}}, 1);
}

TEST_F(SocketConnectionTest, AnswerWhoseNextValueIsLateStillArrivesInOneReceive)
{
    const auto source = AnswerWithALateValue(m_Connection->GetId());
    Serve(source);
    ASSERT_TRUE(Ksm7100Test::Eventually([&] { return source->ReachedTheHeldChunks(); }));
    // The first value is held back while the rest may still come...
    EXPECT_EQ(m_Pair.client.ReadOnce(SocketConnection::RestOfMessageWaitMs / 10), "");
    source->Release();
    // ...and the answer comes whole, as lxi reads it.
    EXPECT_EQ(m_Pair.client.ReadOnce(), "3;2\n");
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
}

TEST_F(SocketConnectionTest, AnswerWhoseNextValueNeverComesIsSentAsFarAsItGoes)
{
    const auto source = AnswerWithALateValue(m_Connection->GetId());
    Serve(source);
    EXPECT_EQ(m_Pair.client.ReadOnce(), "3;");
    source->Release();
    EXPECT_EQ(m_Pair.client.ReadBytes(2), "2\n");
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
}

// 32 MiB cannot sit in the kernel's buffers: the write thread has to wait for
// room while the client does not read.
std::shared_ptr<ChunkListSource> LargeAnswer(int sourceId)
{
    return std::make_shared<ChunkListSource>(
        sourceId, std::vector<std::pair<std::string, bool>> {{std::string(32 * 1024 * 1024, 'z'), false}, {"\n", true}});
}

TEST_F(SocketConnectionTest, AnswerLargerThanTheSocketBuffersWaitsForTheReader)
{
    const auto source = LargeAnswer(m_Connection->GetId());
    Serve(source);
    ASSERT_TRUE(WaitUntilTheSocketIsFull());
    EXPECT_EQ(m_Served.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(m_Pair.client.ReadBytes(source->Expected().size()), source->Expected());
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
}

TEST_F(SocketConnectionTest, ReaderThatLeavesWhileTheAnswerWaitsForRoomEndsTheConnection)
{
    Serve(LargeAnswer(m_Connection->GetId()));
    ASSERT_TRUE(WaitUntilTheSocketIsFull());
    m_Pair.client.Close();
    ASSERT_TRUE(Ended());
    EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(m_Connection->GetId()));
}

} // namespace
