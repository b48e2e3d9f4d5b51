/*
 * Exchanges text lines with a device over a serial port that is opened and configured in the
 * constructor. Commands go out ended by a line feed, and a reply is collected byte by byte until
 * its line feed or a common deadline. Failures to open, configure or write throw, whereas a failed
 * or missing reply only shortens the returned text. The system calls go through a Port object,
 * which must outlive the SlaveFrame that refers to it.
 */
#include "SlaveFrame.h"

#include "common/OperationFailedException.h"
#include "common/Timeout.h"
#include "platform/Platform.h"
#include "platform/WaitClock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace VeltraneKsm7100
{

using VeltraneInstrument::OperationFailedException;
using VeltraneInstrument::WaitClock;

int SlaveFrame::Port::Open(const char* path, int flags)
{
    return ::open(path, flags);
}

int SlaveFrame::Port::GetAttributes(int fd, termios& settings)
{
    return ::tcgetattr(fd, &settings);
}

int SlaveFrame::Port::Flush(int fd, int queue)
{
    return ::tcflush(fd, queue);
}

int SlaveFrame::Port::SetAttributes(int fd, int when, const termios& settings)
{
    return ::tcsetattr(fd, when, &settings);
}

ssize_t SlaveFrame::Port::Write(int fd, const void* data, std::size_t count)
{
    return ::write(fd, data, count);
}

ssize_t SlaveFrame::Port::Read(int fd, void* data, std::size_t count)
{
    return ::read(fd, data, count);
}

int SlaveFrame::Port::Poll(pollfd& descriptor, int timeoutMs)
{
    return ::poll(&descriptor, 1, timeoutMs);
}

int SlaveFrame::Port::Close(int fd)
{
    return ::close(fd);
}

SlaveFrame::Port& SlaveFrame::SystemPort()
{
    // Created on first use and kept until the program ends, so the reference held by each
    // default-constructed object stays valid.
    static Port port;
    return port;
}

SlaveFrame::SlaveFrame() : SlaveFrame(SystemPort()) {}

SlaveFrame::SlaveFrame(Port& port) : m_Port(port)
{
    const std::string path = VeltraneInstrument::Platform::Instance().MapPath(DevicePath);
    m_Fd = m_Port.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (m_Fd < 0)
        throw OperationFailedException("Cannot open slave frame connection");
    termios settings {};
    // Reads the current settings first, because only some input and control flags are changed
    // below.
    if (m_Port.GetAttributes(m_Fd, settings) != 0)
        FailOpening("Cannot configure slave frame connection");
    if (::cfsetospeed(&settings, B9600) != 0 || ::cfsetispeed(&settings, B9600) != 0)
        FailOpening("Cannot configure slave frame connection");
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // No output processing, so a line feed is not expanded into carriage return and line feed.
    settings.c_oflag = 0;
    // CSIZE is a mask of several bits and must be cleared before CS8 is set.
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | CSTOPB | PARENB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // Turns off line buffering, echo and signal characters: bytes arrive singly, and replies are
    // not echoed back to the device.
    settings.c_lflag = 0;
    // Moot on a non-blocking descriptor, kept for a port opened otherwise.
    settings.c_cc[VTIME] = 5;
    settings.c_cc[VMIN] = 0;
    // Drops input that was waiting before the open, so it cannot be taken for the reply.
    if (m_Port.Flush(m_Fd, TCIFLUSH) != 0 || m_Port.SetAttributes(m_Fd, TCSANOW, settings) != 0)
        FailOpening("Cannot re-configure slave frame connection");
}

SlaveFrame::~SlaveFrame()
{
    if (m_Fd >= 0)
        m_Port.Close(m_Fd);
}

void SlaveFrame::FailOpening(const char* message)
{
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here.
    m_Port.Close(m_Fd);
    m_Fd = -1;
    throw OperationFailedException(message);
}

void SlaveFrame::WriteCommand(const std::string& command)
{
    const ssize_t written = m_Port.Write(m_Fd, command.data(), command.size());
    // A non-blocking write may accept only part of the text; that counts as a failure and the rest
    // is not sent.
    if (written < 0 || static_cast<std::size_t>(written) < command.size())
        throw OperationFailedException("Cannot write command to slave frame connection");
    const char lineFeed = '\n';
    if (m_Port.Write(m_Fd, &lineFeed, 1) != 1)
        throw OperationFailedException("Cannot write termination to slave frame connection");
}

std::string SlaveFrame::ReadLine()
{
    // Started once for the whole reply, so arriving bytes do not extend the wait.
    VeltraneInstrument::Timeout timeout(ReplyTimeoutMs);
    // The time-out counts whole milliseconds and passes only beyond its length.
    const WaitClock::TimePoint end = WaitClock::Now() + std::chrono::milliseconds(ReplyTimeoutMs + 1);
    std::string reply;
    while (reply.size() < MaximumReplyLength)
    {
        char byte = 0;
        const ssize_t count = m_Port.Read(m_Fd, &byte, 1);
        if (count == 1)
        {
            if (byte == '\n')
                break;
            reply.push_back(byte);
            continue;
        }
        // A hung-up or failing port sends nothing more.
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        // Checked only after a read found nothing, so bytes already waiting are still collected
        // after the deadline.
        if (timeout.IsExpired())
            break;
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a zero wait; a passed
        // deadline gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - WaitClock::Now()).count();
        pollfd descriptor {m_Fd, POLLIN, 0};
        const int ready = m_Port.Poll(descriptor, static_cast<int>(std::max<decltype(left)>(left, 0)));
        // An interrupted wait goes round again with the remaining time recomputed.
        if (ready < 0 && errno != EINTR)
            break;
        // A hang-up reported together with readable data does not end the loop yet, so the last
        // bytes are still read.
        if (ready > 0 && (descriptor.revents & POLLIN) == 0 &&
            (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            break;
    }
    return reply;
}

void SlaveFrame::Reset()
{
    WriteCommand("*RST");
}

// A failed write throws, but a silent device yields an empty string.
std::string SlaveFrame::Identify()
{
    WriteCommand("*IDN?");
    return ReadLine();
}

} // namespace VeltraneKsm7100
