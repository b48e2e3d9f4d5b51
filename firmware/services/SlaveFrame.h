#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

namespace VeltraneKsm7100
{

// The link to a second frame on the USB CDC serial port "/dev/ttyACM0" (where the
// platform maps it; in simulation <dir>/dev/ttyACM0). One object serves one command:
// the constructor opens and configures the port, the destructor closes it, so the
// port is open only while a command runs. Failures are OperationFailedException
// (8000).
//
//     SlaveFrame frame;
//     const std::string identification = frame.Identify();
//
// Used on the dispatcher thread only; never two objects at once.
class SlaveFrame
{
public:
    static constexpr const char* DevicePath = "/dev/ttyACM0";
    // How long ReadLine waits for the line feed that ends a reply.
    static constexpr std::uint32_t ReplyTimeoutMs = 30000;
    // A reply stops at this many bytes, far above any identification, so a peer that
    // streams without a line feed cannot grow it without end.
    static constexpr std::size_t MaximumReplyLength = 64 * 1024;

    // The descriptor calls the link makes; each forwards to the system call of its
    // name. A test puts one in place that fails where a real terminal never does.
    class Port
    {
    public:
        virtual ~Port() = default;
        virtual int Open(const char* path, int flags);
        virtual int GetAttributes(int fd, termios& settings);
        virtual int Flush(int fd, int queue);
        virtual int SetAttributes(int fd, int when, const termios& settings);
        virtual ssize_t Write(int fd, const void* data, std::size_t count);
        virtual ssize_t Read(int fd, void* data, std::size_t count);
        virtual int Poll(pollfd& descriptor, int timeoutMs);
        virtual int Close(int fd);
    };

    // Opens the mapped device read-write, non-blocking and without making it the
    // process's controlling terminal (a later hangup of the port would otherwise end
    // a service that runs as a session leader), then sets 9600 baud, 8N1, no flow
    // control, raw, VMIN 0 / VTIME 5, discards unread input and applies the settings.
    SlaveFrame();
    explicit SlaveFrame(Port& port);
    virtual ~SlaveFrame();

    SlaveFrame(const SlaveFrame&) = delete;
    SlaveFrame& operator=(const SlaveFrame&) = delete;

    // The text in one write, then one line feed.
    void WriteCommand(const std::string& command);
    // One reply line without its line feed (a carriage return before it stays). Waits
    // for input up to the time-out and reads once more after it; what arrived is
    // returned, possibly empty, without an error, also when the port hangs up or fails
    // or the reply reaches MaximumReplyLength. Bytes after the line feed stay unread.
    std::string ReadLine();
    // "*RST"; reads nothing.
    void Reset();
    // "*IDN?" and its reply line.
    std::string Identify();

private:
    static Port& SystemPort();
    // Closes the port and throws OperationFailedException with the message.
    [[noreturn]] void FailOpening(const char* message);

    Port& m_Port;
    int m_Fd = -1;
};

} // namespace VeltraneKsm7100
