/*
 * Connects to a server on the loopback address and reads, writes and watches that one connection
 * for the tests. Received bytes land in m_Pending, and m_Offset marks how far the line and byte
 * reads have used them, so what one read leaves over goes to the next. A closed or failed socket
 * is kept as -1, which makes sends do nothing and reads come back empty. The checks on the
 * server's side rely on both ends living on this machine, and ServerEnd on both living in this
 * process: they find the peer by swapping the two port numbers.
 */
#include "TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace Ksm7100Test
{

namespace
{

std::uint16_t PortOf(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

// The kernel's queues of the TCP socket from one port to the other: bytes sent but
// not yet acknowledged, bytes received but not yet read. False when there is none.
bool SocketQueues(std::uint16_t localPort, std::uint16_t remotePort, unsigned long& sendQueue,
                  unsigned long& receiveQueue)
{
    // A socket is listed in one table or the other by its family, so the IPv6 table is searched
    // when the IPv4 one has no match.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream rows(table);
        std::string row;
        std::getline(rows, row); // the heading
        while (std::getline(rows, row))
        {
            // "sl local_address rem_address st tx_queue:rx_queue ...", addresses as hex "address:port".
            std::istringstream fields(row);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            // The port follows the last colon, in hex: "0100007F:1F90" gives 0x1F90, which is
            // 8080.
            const auto port = [](const std::string& address) {
                return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
            };
            // Both ports must match, since a listening socket shares its local port with the
            // connections accepted from it.
            if (port(local) != localPort || port(remote) != remotePort)
                continue;
            // "00000000:0000000A" means nothing waiting to be acknowledged and 10 bytes not yet
            // read.
            const std::size_t colon = queues.find(':');
            sendQueue = std::stoul(queues.substr(0, colon), nullptr, 16);
            receiveQueue = std::stoul(queues.substr(colon + 1), nullptr, 16);
            return true;
        }
    }
    return false;
}

} // namespace

// The condition is tested before the clock, so it runs at least once, and again about every 5 ms.
// The steady clock keeps the limit right when the system time is changed.
bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestClient::WaitMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TestClient::TestClient(std::uint16_t port, int receiveBuffer)
{
    // A failure here needs no check of its own: connect then fails on -1 as well, and the client
    // ends up not connected.
    m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer != 0)
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The constructor does not throw when nothing listens on the port. Close leaves m_Fd at -1,
    // and the test sees it through IsConnected.
    if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Close();
    else
    {
        // Without this a small send could be held back until the one before it is acknowledged,
        // and tests that send a message in pieces would lose control of when each piece leaves.
        const int on = 1;
        ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

TestClient::~TestClient()
{
    Close();
}

// May be called again, as the destructor does after an explicit Close: m_Fd is -1 by then, so a
// descriptor number that has been reused is not closed by mistake. Bytes already in m_Pending stay
// readable.
void TestClient::Close()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Fd = -1;
}

// Returns without a report when the connection fails part of the way, so a test notices only
// through what it reads next.
void TestClient::Send(const std::string& text)
{
    std::size_t sent = 0;
    while (m_Fd >= 0 && sent < text.size())
    {
        // One call may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(m_Fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

int TestClient::ReadByte()
{
    // The socket is touched only when the last received block is used up, so bytes already here
    // are returned without waiting.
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
    // By way of unsigned char, a byte 0xFF comes out as 255 and cannot be mistaken for the -1 that
    // means no byte.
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
    bytes.reserve(count);
    // ReadByte does the waiting and refills m_Pending; the rest is then copied as a block. With
    // count 10 and 4 bytes received, one byte comes from ReadByte and min(9, 3) = 3 from the copy,
    // and the next round waits for the other 6.
    while (bytes.size() < count)
    {
        const int byte = ReadByte();
        if (byte < 0)
            break;
        bytes += static_cast<char>(byte);
        // The rest of what was received at once, whole.
        const std::size_t more = std::min(count - bytes.size(), m_Pending.size() - m_Offset);
        bytes.append(m_Pending, m_Offset, more);
        m_Offset += more;
    }
    return bytes;
}

std::string TestClient::ReadOnce(int waitMs)
{
    // Leftovers of an earlier read are handed out first and alone, without a receive, so the order
    // of the stream is kept.
    if (m_Offset < m_Pending.size())
    {
        std::string rest = m_Pending.substr(m_Offset);
        m_Offset = m_Pending.size();
        return rest;
    }
    pollfd descriptor {m_Fd, POLLIN, 0};
    if (m_Fd < 0 || ::poll(&descriptor, 1, waitMs) != 1)
        return {};
    char buffer[65536];
    const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Bytes in flight show in the send queue of this client's socket, bytes delivered but not read in
// the receive queue of the server's. Hence two lookups, the second with the ports swapped. A
// missing row at either end gives false.
bool TestClient::ServerHasReadAll() const
{
    sockaddr_in own {}, server {};
    socklen_t ownSize = sizeof own, serverSize = sizeof server;
    if (m_Fd < 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
        ::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&server), &serverSize) != 0)
        return false;
    unsigned long unacknowledged = 0, unused = 0, unread = 0;
    return SocketQueues(PortOf(own), PortOf(server), unacknowledged, unused) &&
           SocketQueues(PortOf(server), PortOf(own), unused, unread) && unacknowledged == 0 && unread == 0;
}

// Goes through the open descriptors of the process and picks the one whose local port is this
// client's peer port and whose peer port is this client's own. The descriptor still belongs to the
// server, so callers must not close it.
int TestClient::ServerEnd() const
{
    sockaddr_in own {}, server {};
    socklen_t ownSize = sizeof own, serverSize = sizeof server;
    if (m_Fd < 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
        ::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&server), &serverSize) != 0)
        return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local {}, peer {};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Files and pipes fail getsockname, and a listening socket fails getpeername, so both drop
        // out here. The size and family tests leave only IPv4 addresses, the only kind whose port
        // can be read from a sockaddr_in.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            localSize == sizeof local && local.sin_family == AF_INET &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 && PortOf(local) == PortOf(server) &&
            PortOf(peer) == PortOf(own))
            return fd;
    }
    return -1;
}

bool TestClient::ServerCannotSend() const
{
    pollfd writable {ServerEnd(), POLLOUT, 0};
    // With a time-out of 0, poll only looks: a result of 0 means no room at this moment. A broken
    // connection makes poll report an event, which counts as false.
    return writable.fd >= 0 && ::poll(&writable, 1, 0) == 0;
}

bool TestClient::WaitForClose()
{
    m_Pending.clear();
    m_Offset = 0;
    for (;;)
    {
        pollfd descriptor {m_Fd, POLLIN, 0};
        // The limit starts anew after each block received, so it bounds the silence and not the
        // whole call.
        if (m_Fd < 0 || ::poll(&descriptor, 1, WaitMs) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        // An error such as a connection reset counts as closed, just like the orderly end of the
        // stream.
        if (n <= 0)
            return true;
    }
}

} // namespace Ksm7100Test
