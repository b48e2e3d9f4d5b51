/*
 * Drives SlaveFrame over a pseudo-terminal, for what a real line shows, and over a scripted port
 * on a virtual clock, for failures and waits that a terminal does not give. With the terminal, the
 * test plays the second frame at the master end: what SlaveFrame writes is read there, and replies
 * are written there. The device link must stand before a SlaveFrame is constructed, because the
 * constructor opens and configures the port. The scripted port answers from fields the test sets
 * beforehand and records calls and their times for checking afterwards. Both kinds of test compare
 * exceptions as text through one helper.
 */
#include "firmware/services/SlaveFrame.h"

#include "common/OperationFailedException.h"
#include "platform/Platform.h"
#include "testsupport/TestClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using VeltraneInstrument::OperationFailedException;
using VeltraneInstrument::Platform;
using VeltraneKsm7100::SlaveFrame;

// The tests delete and create whatever lies at this path, so they must use the mapped path, as the
// platform gives it, and not the constant itself.
std::string DevicePath()
{
    return Platform::Instance().MapPath(SlaveFrame::DevicePath);
}

// What a call that leaves the frame throws: code and message.
template <typename Call>
std::string Failure(Call&& call)
{
    // An exception of another type passes through and fails the test. A call that does not throw
    // gives "no failure", which then shows in the comparison.
    try
    {
        call();
    }
    catch (const OperationFailedException& error)
    {
        return std::to_string(error.GetErrorCode()) + " " + error.what();
    }
    return "no failure";
}

// A pseudo-terminal at the frame's device: the test holds the master end, the second
// frame's side, and one descriptor of the device itself, so that its settings can be
// read back and the port never hangs up between frames.
class SlaveFramePtyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_Master, 0);
        ASSERT_EQ(0, ::grantpt(m_Master));
        ASSERT_EQ(0, ::unlockpt(m_Master));
        // Copied at once, because ptsname returns a pointer to storage that a later call may
        // overwrite. The device can be opened only after grantpt and unlockpt.
        const std::string terminal = ::ptsname(m_Master);
        std::filesystem::create_directories(std::filesystem::path(DevicePath()).parent_path());
        // create_symlink throws if the name exists, so a link left by an interrupted run has to go
        // first.
        std::filesystem::remove(DevicePath());
        std::filesystem::create_symlink(terminal, DevicePath());
        m_Device = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_Device, 0);
        // Raw, as socat stands its pseudo-terminals (a new one translates CR to LF).
        termios raw {};
        ASSERT_EQ(0, ::tcgetattr(m_Device, &raw));
        ::cfmakeraw(&raw);
        ASSERT_EQ(0, ::tcsetattr(m_Device, TCSANOW, &raw));
    }

    // Runs even when SetUp stopped early; a descriptor still at -1 then just makes close fail. The
    // removal takes the link, not the terminal, or the plain file one test puts in its place.
    void TearDown() override
    {
        ::close(m_Device);
        ::close(m_Master);
        std::filesystem::remove(DevicePath());
    }

    void PeerWrites(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_Master, bytes.data(), bytes.size()));
    }

    // What the frame sent, up to and with its first line feed.
    std::string PeerReadsLine()
    {
        std::string line;
        // The deadline keeps a missing line feed from hanging the test. What has arrived by then
        // is returned as it is, so the comparison shows it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
        {
            pollfd descriptor {m_Master, POLLIN, 0};
            if (::poll(&descriptor, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t count = ::read(m_Master, buffer, sizeof buffer);
            if (count > 0)
                line.append(buffer, static_cast<std::size_t>(count));
        }
        return line;
    }

    int m_Master = -1;
    int m_Device = -1;
};

TEST_F(SlaveFramePtyTest, ConfiguresThePortAsASerialLineOf9600Baud8N1Raw)
{
    termios before {};
    ASSERT_EQ(0, ::tcgetattr(m_Device, &before));
    // Turns on what SlaveFrame has to turn off, so the checks cannot pass merely because SetUp
    // made the terminal raw. ICRNL is the exception: it must survive.
    before.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ECHO | ICANON | ISIG;
    before.c_cflag |= PARENB | CSTOPB;
    ASSERT_EQ(0, ::tcsetattr(m_Device, TCSANOW, &before));

    SlaveFrame frame;
    termios settings {};
    // Settings belong to the terminal, not to a descriptor, so the test's own descriptor sees what
    // SlaveFrame set through another. VTIME counts tenths of a second: 5 is half a second.
    ASSERT_EQ(0, ::tcgetattr(m_Device, &settings));
    EXPECT_EQ(B9600, ::cfgetospeed(&settings));
    EXPECT_EQ(B9600, ::cfgetispeed(&settings));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
    EXPECT_EQ(0u, settings.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(static_cast<tcflag_t>(CREAD | CLOCAL), settings.c_cflag & (CREAD | CLOCAL));
    EXPECT_EQ(0u, settings.c_iflag & (IXON | IXOFF | IXANY));
    EXPECT_EQ(static_cast<tcflag_t>(ICRNL), settings.c_iflag & ICRNL) << "other input flags are kept";
    EXPECT_EQ(0u, settings.c_oflag);
    EXPECT_EQ(0u, settings.c_lflag);
    EXPECT_EQ(0, settings.c_cc[VMIN]);
    EXPECT_EQ(5, settings.c_cc[VTIME]);
}

TEST_F(SlaveFramePtyTest, CommandsGoOutWithOneLineFeedAndTheReplyEndsAtTheFirst)
{
    {
        SlaveFrame frame;
        frame.Reset();
        EXPECT_EQ("*RST\n", PeerReadsLine());
    }
    {
        SlaveFrame frame;
        // The reply waits in the port before Identify sends its command, so Identify must not
        // discard input first. Only the line feed is cut off; the carriage return stays.
        PeerWrites("ABC\r\nleft over");
        EXPECT_EQ("ABC\r", frame.Identify());
        EXPECT_EQ("*IDN?\n", PeerReadsLine());
    }
    // The next frame discards what the last one left unread.
    SlaveFrame frame;
    // Written after the constructor, which would otherwise throw it away together with "left
    // over".
    PeerWrites("XYZ\n");
    EXPECT_EQ("XYZ", frame.ReadLine());
}

TEST_F(SlaveFramePtyTest, AReplyWithoutLineFeedStopsAtItsBound)
{
    SlaveFrame frame;
    std::atomic<bool> stop {false};
    std::thread flood([&] {
        // Keeps the line supplied while ReadLine runs, so that the length and not silence ends the
        // reply. The wait of 50 ms lets the thread notice stop even when the port is full.
        const std::string chunk(4096, 'x');
        while (!stop)
        {
            pollfd descriptor {m_Master, POLLOUT, 0};
            if (::poll(&descriptor, 1, 50) > 0)
                (void)!::write(m_Master, chunk.data(), chunk.size());
        }
    });
    const std::string reply = frame.ReadLine();
    stop = true;
    flood.join();
    EXPECT_EQ(std::string(SlaveFrame::MaximumReplyLength, 'x'), reply);
}

TEST_F(SlaveFramePtyTest, FailuresOfTheDeviceAndTheWrite)
{
    {
        SlaveFrame frame;
        // Nobody reads the second frame's side: the port's buffer takes only part.
        EXPECT_EQ("8000 Cannot write command to slave frame connection",
                  Failure([&] { frame.WriteCommand(std::string(1 << 20, 'x')); }));
    }
    std::filesystem::remove(DevicePath());
    EXPECT_EQ("8000 Cannot open slave frame connection", Failure([] { SlaveFrame frame; }));
    // A plain file can be opened but has no terminal settings, so the failure moves from opening
    // to configuring.
    std::ofstream(DevicePath()) << "not a terminal\n";
    EXPECT_EQ("8000 Cannot configure slave frame connection", Failure([] { SlaveFrame frame; }));
}

// The descriptor calls scripted, for what a real terminal does not do, on a virtual
// clock that each wait moves on by its whole length.
class ScriptedPort : public SlaveFrame::Port
{
public:
    static constexpr int kFd = 42;
    struct ReadResult
    {
        ssize_t count;
        char byte;
        int error;
    };
    static ReadResult Byte(char byte) { return {1, byte, 0}; }

    int Open(const char*, int flags) override
    {
        openFlags = flags;
        return kFd;
    }
    int GetAttributes(int, termios&) override { return 0; }
    int Flush(int, int) override { return 0; }
    int SetAttributes(int, int, const termios&) override { return setAttributesResult; }
    ssize_t Write(int, const void*, std::size_t count) override
    {
        // A write of one byte is taken to be the line feed, and a longer one the command. Commands
        // in these tests must therefore have more than one character.
        return count == 1 ? terminationResult : static_cast<ssize_t>(count);
    }
    ssize_t Read(int, void* data, std::size_t) override
    {
        readTimes.push_back(clock.Elapsed());
        if (reads.empty())
        {
            errno = EAGAIN;
            return -1;
        }
        const ReadResult next = reads.front();
        reads.pop_front();
        errno = next.error;
        if (next.count == 1)
            *static_cast<char*>(data) = next.byte;
        return next.count;
    }
    int Poll(pollfd& descriptor, int timeoutMs) override
    {
        pollTimeouts.push_back(timeoutMs);
        descriptor.revents = pollEvents;
        // With events set, Poll returns at once and time stands still. With none, the clock moves
        // on by the whole wait, which is how a reply that stays silent reaches its deadline
        // without real waiting.
        if (pollEvents != 0)
            return 1;
        clock.Advance(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    int Close(int fd) override
    {
        closed.push_back(fd);
        return 0;
    }

    Ksm7100Test::TestClock clock;
    int openFlags = 0;
    int setAttributesResult = 0;
    ssize_t terminationResult = 1;
    std::deque<ReadResult> reads;
    short pollEvents = 0;
    std::vector<std::chrono::steady_clock::duration> readTimes;
    std::vector<int> pollTimeouts;
    std::vector<int> closed;
};

TEST(SlaveFrameScriptedTest, OpensWithoutBecomingTheControllingTerminalAndClosesOnce)
{
    ScriptedPort port;
    {
        SlaveFrame frame(port);
        EXPECT_EQ(O_RDWR | O_NONBLOCK | O_NOCTTY, port.openFlags);
    }
    EXPECT_EQ(std::vector<int> {ScriptedPort::kFd}, port.closed);
}

TEST(SlaveFrameScriptedTest, FailuresATerminalDoesNotShow)
{
    {
        ScriptedPort refusing;
        refusing.setAttributesResult = -1;
        EXPECT_EQ("8000 Cannot re-configure slave frame connection", Failure([&] { SlaveFrame frame(refusing); }));
        // A constructor that throws gets no destructor call, so it has to close the descriptor
        // itself; the list shows that it does so exactly once.
        EXPECT_EQ(std::vector<int> {ScriptedPort::kFd}, refusing.closed);
    }
    ScriptedPort cut;
    cut.terminationResult = 0;
    SlaveFrame frame(cut);
    EXPECT_EQ("8000 Cannot write termination to slave frame connection", Failure([&] { frame.Reset(); }));
}

TEST(SlaveFrameScriptedTest, SilenceWaitsTheWholeTimeOutInFewWaitsAndReadsOnceMoreAfterIt)
{
    ScriptedPort port;
    SlaveFrame frame(port);
    port.reads = {ScriptedPort::Byte('A')};
    EXPECT_EQ("A", frame.ReadLine());
    const auto timeout = std::chrono::milliseconds(SlaveFrame::ReplyTimeoutMs);
    EXPECT_GT(port.clock.Elapsed(), timeout);
    EXPECT_LE(port.pollTimeouts.size(), 3u) << "waits, not a busy loop";
    ASSERT_GE(port.readTimes.size(), 2u);
    EXPECT_GT(port.readTimes.back(), timeout);
    EXPECT_GT(port.readTimes[port.readTimes.size() - 2], timeout) << "one more read after the deadline";
}

TEST(SlaveFrameScriptedTest, AHungUpOrFailingPortEndsTheReplyAtOnce)
{
    struct Case
    {
        const char* name;
        ScriptedPort::ReadResult end;
        short pollEvents;
    };
    // The first two cases end at the read, the other two at the Poll after a read that found
    // nothing. Once these results are used up, further reads find silence, and waiting it out
    // would move the clock on.
    for (const Case& test : {Case {"read of 0", {0, 0, 0}, 0}, Case {"EIO", {-1, 0, EIO}, 0},
                             Case {"POLLHUP", {-1, 0, EAGAIN}, POLLHUP}, Case {"POLLERR", {-1, 0, EAGAIN}, POLLERR}})
    {
        ScriptedPort port;
        SlaveFrame frame(port);
        port.reads = {ScriptedPort::Byte('O'), ScriptedPort::Byte('K'), test.end};
        port.pollEvents = test.pollEvents;
        EXPECT_EQ("OK", frame.ReadLine()) << test.name;
        EXPECT_LT(port.clock.Elapsed(), std::chrono::seconds(1)) << test.name;
    }
}

} // namespace
