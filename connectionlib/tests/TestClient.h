#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Ksm7100Test
{

// A plain blocking TCP client on loopback for the connection tests. Every
// wait is bounded (Wait below), so a server that never answers fails the test
// instead of hanging it.
class TestClient
{
public:
    static constexpr int WaitMs = 10000;

    // A receiveBuffer other than 0 sets the socket's receive buffer (SO_RCVBUF) before
    // it connects, so the server meets a full window early.
    explicit TestClient(std::uint16_t port, int receiveBuffer = 0);
    ~TestClient();

    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool IsConnected() const { return m_Fd >= 0; }
    void Send(const std::string& text);
    // The bytes up to and including the next line feed; what came when the
    // peer closed or the wait ran out otherwise.
    std::string ReadLine();
    // Exactly count bytes, or fewer when the peer closed or the wait ran out.
    std::string ReadBytes(std::size_t count);
    // What one receive returns, as a client that reads an answer in one call sees it;
    // empty when nothing comes within waitMs or the peer closed.
    std::string ReadOnce(int waitMs = WaitMs);
    // True when the peer closes the connection within the wait (bytes that
    // come first are dropped).
    bool WaitForClose();
    void Close();

    // True once the server has taken every byte this client sent out of its socket:
    // the kernel holds none of them at either end (read from /proc/net/tcp), so what
    // is sent next reaches the server in a read of its own.
    bool ServerHasReadAll() const;
    // True while the server's end of this connection, a socket of this same process,
    // has no room for more to send: what it writes next waits for this client to read.
    bool ServerCannotSend() const;

private:
    // One byte, or -1 at the end of the stream or of the wait.
    int ReadByte();
    // The descriptor of this process whose socket is the server's end of this
    // connection; -1 when there is none.
    int ServerEnd() const;

    int m_Fd = -1;
    std::string m_Pending;
    std::size_t m_Offset = 0;
};

// Polls the condition until it holds, for at most TestClient::WaitMs; false when it
// never did.
bool Eventually(const std::function<bool()>& condition);

} // namespace Ksm7100Test
