#include "TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ksm7100Test
{

TestClient::TestClient(std::uint16_t port)
{
    m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Close();
    else
    {
        const int on = 1;
        ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

TestClient::~TestClient()
{
    Close();
}

void TestClient::Close()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
}

void TestClient::Send(const std::string& text)
{
    std::size_t sent = 0;
    while (m_Fd >= 0 && sent < text.size())
    {
        const ssize_t n = ::send(m_Fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

int TestClient::ReadByte()
{
    if (m_Offset == m_Pending.size())
    {
        pollfd descriptor {m_Fd, POLLIN, 0};
        if (m_Fd < 0 || ::poll(&descriptor, 1, WaitMs) != 1)
            return -1;
        char buffer[65536];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1;
        m_Pending.assign(buffer, static_cast<std::size_t>(n));
        m_Offset = 0;
    }
    return static_cast<unsigned char>(m_Pending[m_Offset++]);
}

std::string TestClient::ReadLine()
{
    std::string line;
    for (int byte = ReadByte(); byte >= 0; byte = ReadByte())
    {
        line += static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    return line;
}

std::string TestClient::ReadBytes(std::size_t count)
{
    std::string bytes;
    while (bytes.size() < count)
    {
        const int byte = ReadByte();
        if (byte < 0)
            break;
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

bool TestClient::WaitForClose()
{
    m_Pending.clear();
    m_Offset = 0;
    for (;;)
    {
        pollfd descriptor {m_Fd, POLLIN, 0};
        if (m_Fd < 0 || ::poll(&descriptor, 1, WaitMs) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

} // namespace Ksm7100Test
