#include "network/SocketWriter.h"

#include "common/Logger.h"
#include "scpilib/IScpiResponseDataSource.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace VeltraneInstrument
{

namespace
{

// Hands out the items of the answers given to the dispatcher's road, in order.
class ItemList : public IScpiResponseDataSource
{
public:
    explicit ItemList(const std::vector<std::shared_ptr<ScpiResponseItem>>& items) : m_Items(items.begin(), items.end()) {}

    bool Dequeue(int, std::shared_ptr<ScpiResponseItem>& item) override
    {
        if (m_Items.empty())
            return false;
        item = std::move(m_Items.front());
        m_Items.pop_front();
        return true;
    }

    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int) override { return Dequeue(source, item); }

private:
    std::deque<std::shared_ptr<ScpiResponseItem>> m_Items;
};

} // namespace

SocketWriter::SocketWriter(int descriptor, int connectionId, char terminator)
    : m_Descriptor(descriptor), m_Id(connectionId), m_Terminator(terminator)
{
}

template <typename... Texts>
void SocketWriter::Debug(const Texts&... texts) const
{
    if (m_DebugOutput)
        Logger::Debug("Connection ", m_Id, texts...);
}

bool SocketWriter::HasUnsentBytes(int descriptor)
{
    int unsent = 0;
    return ::ioctl(descriptor, SIOCOUTQ, &unsent) != 0 || unsent > 0;
}

void SocketWriter::Stop()
{
    m_Stopped = true;
}

void SocketWriter::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
    m_Closed = true;
}

bool SocketWriter::Send(const char* bytes, std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return SendLocked(bytes, size);
}

bool SocketWriter::IsReady()
{
    return !m_Stopped && !HasUnsentBytes(m_Descriptor);
}

void SocketWriter::Write(const std::vector<std::shared_ptr<ScpiResponseItem>>& items)
{
    // The formatter of the connection stands at the start of a message (its
    // reader waits there), so a formatter of its own, set the same way, gives
    // the same bytes.
    ScpiResponseFormatter formatter(std::make_shared<ItemList>(items));
    formatter.EnableTerminator(m_Terminator);
    std::vector<char> bytes;
    bool endOfMessage = false;
    for (std::shared_ptr<std::vector<char>> chunk; formatter.Read(chunk, endOfMessage);)
        bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed)
        return; // the connection has ended: its answers are dropped
    Debug(": dispatcher writing");
    if (!SendLocked(bytes.data(), bytes.size()))
        ::shutdown(m_Descriptor, SHUT_RDWR);
}

bool SocketWriter::SendLocked(const char* bytes, std::size_t size)
{
    // Straight on the descriptor: the socket object belongs to the client
    // thread, whose read is pending on it, and a hop to that thread would
    // cost a wake-up per response. The kernel's send buffer lets the next
    // response be fetched while this one is on the wire.
    if (m_Closed)
        return false;
    std::size_t sent = 0;
    while (sent < size)
    {
        const ssize_t written = ::send(m_Descriptor, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0)
        {
            sent += static_cast<std::size_t>(written);
            if (sent < size)
                Debug(": tried to write ", size, "B, but actually wrote ", written, "B, sending remaining ",
                      size - sent, "B");
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
        {
            // The client reads slowly. A stop shuts the socket down, which
            // ends this wait at once; the period only bounds a missed wake-up.
            if (m_Stopped)
                return false;
            pollfd writable {m_Descriptor, POLLOUT, 0};
            ::poll(&writable, 1, 100);
            continue;
        }
        if (m_Stopped || error == EPIPE || error == ECONNRESET || error == ECONNABORTED)
        {
            Debug(": socket closed on write");
            return false;
        }
        // The response cannot be delivered whole, so the stream the client
        // reads would no longer be the formatter's: the connection ends.
        Debug(": write error #", error);
        Logger::Error("Connection ", m_Id, ": write failed (", std::strerror(error), "), closing it");
        return false;
    }
    Debug(": wrote data");
    return true;
}

} // namespace VeltraneInstrument
