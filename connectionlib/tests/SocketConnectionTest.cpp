// How a socket connection ends on errors of its socket, with the echoing mock
// standing where the parser and formatter stand.
#include "SocketConnection.h"

#include "LoopbackPair.h"
#include "RawDataProcessorMock.h"
#include "UniqueIdRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace VeltraneInstrument;

namespace
{

class SocketConnectionTest : public ::testing::Test
{
protected:
    void Serve()
    {
        m_Mock = std::make_shared<RawDataProcessorMock>(m_Connection->GetId());
        m_Served = std::async(std::launch::async, [this] { m_Connection->Run(m_Mock, m_Mock); });
    }

    bool Ended() { return m_Served.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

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

} // namespace
