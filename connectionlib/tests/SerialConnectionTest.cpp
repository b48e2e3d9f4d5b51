// The serial connection over pseudo-terminals. The device path of the
// simulated instrument is a symbolic link: to the slave of a pair whose master
// the test holds (the host end), or to /dev/ptmx, so that the connection holds
// a master and the test opens its slave as the host end.
#include "serial/SerialConnection.h"

#include "common/UniqueIdRegistry.h"
#include "platform/Platform.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "TestEngine.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

using namespace VeltraneInstrument;

namespace
{

const std::string Idn = std::string("\"") + Ksm7100Test::TestEngine::Identification + "\"\n";

bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The connection's own settings are on the terminal: the flush of pending
// input is done, so what is written from now on reaches the connection.
bool HasConnectionSettings(int fd)
{
    termios settings {};
    return ::tcgetattr(fd, &settings) == 0 && settings.c_iflag == IGNPAR && (settings.c_cflag & 0x2000) != 0;
}

std::string Ask(int fd, const std::string& request, int lines = 1)
{
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    pollfd descriptor {fd, POLLIN, 0};
    char c = 0;
    while (lines > 0 && ::poll(&descriptor, 1, 10000) == 1 && ::read(fd, &c, 1) == 1)
    {
        answer += c;
        lines -= c == '\n' ? 1 : 0;
    }
    return answer;
}

// Logged at each failed attempt to open the device while debug output is on.
const std::string Retrying = "DEBUG: Serial connection: starting I/O failed, re-trying after short delay...";

int CountMessages(const std::vector<std::string>& messages, const std::string& message)
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

class SerialConnectionTest : public Ksm7100Test::LoggedTest
{
protected:
    ~SerialConnectionTest() override
    {
        if (m_Run.valid())
        {
            m_Connection.Abort();
            // Run returns once the pending read completes: a byte from the host end.
            const int hostEnd = m_Master >= 0 ? m_Master : HostEnd();
            if (hostEnd < 0 || ::write(hostEnd, "\n", 1) != 1)
                ADD_FAILURE();
            EXPECT_EQ(m_Run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        Unplug();
        CloseHostEnd();
    }

    void PointDeviceAt(const std::string& target)
    {
        const std::filesystem::path device = Platform::Instance().MapPath(SerialConnection::DevicePath);
        std::filesystem::create_directories(device.parent_path());
        std::filesystem::remove(device);
        std::filesystem::create_symlink(target, device);
    }

    // A new pair whose slave is the device; the test holds the master and,
    // so that the master reads no EIO before the connection opens the slave,
    // the slave too.
    void Plug()
    {
        char name[256] = {};
        ASSERT_EQ(::openpty(&m_Master, &m_Slave, name, nullptr, nullptr), 0);
        ::cfmakeraw(&m_HostSettings);
        ::cfsetspeed(&m_HostSettings, B9600);
        ASSERT_EQ(::tcsetattr(m_Slave, TCSANOW, &m_HostSettings), 0);
        ::tcgetattr(m_Slave, &m_HostSettings);
        PointDeviceAt(name);
    }

    void Unplug()
    {
        if (m_Master >= 0)
        {
            ::close(m_Master);
            ::close(m_Slave);
        }
        m_Master = m_Slave = -1;
        std::filesystem::remove(Platform::Instance().MapPath(SerialConnection::DevicePath));
    }

    void Start()
    {
        m_Run = std::async(std::launch::async, [this] {
            Ksm7100Test::TestEngine& engine = Ksm7100Test::TestEngine::Instance();
            m_Connection.Run(engine.requests, engine.responses);
        });
    }

    // The master that the connection opened through /dev/ptmx; -1 while it
    // holds none.
    static int ConnectionMaster()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target == "/dev/ptmx" || target == "/dev/pts/ptmx")
                return std::stoi(entry.path().filename().string());
        }
        return -1;
    }

    // Opens the slave of the connection's master once the connection has
    // configured it; -1 when that does not happen.
    int HostEnd()
    {
        int master = -1;
        if (m_HostEnd < 0 && Eventually([&] { return (master = ConnectionMaster()) >= 0 && HasConnectionSettings(master); }))
        {
            char name[256] = {};
            if (::unlockpt(master) == 0 && ::ptsname_r(master, name, sizeof name) == 0)
                m_HostEnd = ::open(name, O_RDWR | O_NOCTTY);
        }
        return m_HostEnd;
    }

    void CloseHostEnd()
    {
        if (m_HostEnd >= 0)
            ::close(m_HostEnd);
        m_HostEnd = -1;
    }

    bool Serves() { return UniqueIdRegistry::GetInstance().Contains(m_Connection.GetId()); }

    SerialConnection m_Connection;
    std::future<void> m_Run;
    int m_Master = -1;
    int m_Slave = -1;
    int m_HostEnd = -1;
    termios m_HostSettings {};
};

TEST_F(SerialConnectionTest, AnswersQueriesSeveralCommandsAndLongRequestsAndRestoresTheSettings)
{
    Plug();
    // Pending before the port is opened: discarded by the flush.
    ASSERT_EQ(::write(m_Master, "*IDN?\n", 6), 6);
    Start();
    ASSERT_TRUE(Eventually([this] { return HasConnectionSettings(m_Master); }));
    EXPECT_TRUE(Serves());
    EXPECT_EQ(Ask(m_Master, ":ECHO? 'first'\n"), "\"first\"\n");
    EXPECT_EQ(Ask(m_Master, "*IDN?\n"), Idn);
    // More than one read buffer, in order; several commands; several lines in one write.
    const std::string text(600, 'a');
    EXPECT_EQ(Ask(m_Master, "*IDN?;:ECHO? '" + text + "'\n"), Idn.substr(0, Idn.size() - 1) + ";\"" + text + "\"\n");
    EXPECT_EQ(Ask(m_Master, ":ECHO? 'one'\n:FAIL\r\n:SYST:ERR?\n", 2), "\"one\"\n3000,\"Test failure\"\n");

    m_Connection.Abort();
    ASSERT_EQ(::write(m_Master, "\n", 1), 1);
    ASSERT_EQ(m_Run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    m_Run.get();
    EXPECT_FALSE(Serves());
    termios restored {};
    ASSERT_EQ(::tcgetattr(m_Master, &restored), 0);
    EXPECT_EQ(restored.c_iflag, m_HostSettings.c_iflag);
    EXPECT_EQ(restored.c_oflag, m_HostSettings.c_oflag);
    EXPECT_EQ(restored.c_cflag, m_HostSettings.c_cflag);
    EXPECT_EQ(restored.c_lflag, m_HostSettings.c_lflag);
}

TEST_F(SerialConnectionTest, HostEndGoingAwayEndsTheCycleAndEachOutageIsLoggedOnce)
{
    Plug();
    m_Connection.SetDebugOutput(true);
    Start();
    for (int outage = 1; outage <= 2; ++outage)
    {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(Eventually([this] { return HasConnectionSettings(m_Master); }));
        EXPECT_EQ(Ask(m_Master, ":FAIL;:SYST:ERR:COUN?\n"), "1\n");
        const int served = m_Connection.GetId();

        // The pair goes (end of file on the connection's side) and its device
        // node with it; the next cycle waits for the device with a source of
        // its own.
        const int retries = CountMessages(m_Log.Messages(), Retrying);
        Unplug();
        ASSERT_TRUE(Eventually([&] { return m_Connection.GetId() != served; }));
        EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(served));
        EXPECT_TRUE(Serves());
        // A few attempts to open it fail, the first logged, the others silent.
        ASSERT_TRUE(Eventually([&] { return CountMessages(m_Log.Messages(), Retrying) >= retries + 3; }));

        // Back: a fresh source, without the old one's error.
        const int waiting = m_Connection.GetId();
        Plug();
        ASSERT_TRUE(Eventually([this] { return HasConnectionSettings(m_Master); }));
        EXPECT_EQ(Ask(m_Master, ":SYST:ERR:COUN?\n"), "0\n");
        EXPECT_EQ(m_Connection.GetId(), waiting);
        const std::vector<std::string> messages = m_Log.Messages();
        EXPECT_EQ(CountMessages(messages, "EXCEPTION: Cannot open serial port device file"), outage);
        EXPECT_EQ(CountMessages(messages, "INFO: Serial port device file opened again"), outage);
    }
}

TEST_F(SerialConnectionTest, InputOutputErrorFromTheHostEndEndsTheCycle)
{
    // A master reads EIO, again and again, once its slave has been closed.
    PointDeviceAt("/dev/ptmx");
    Start();
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        ASSERT_GE(HostEnd(), 0);
        EXPECT_EQ(Ask(m_HostEnd, "*IDN?\n"), Idn);
        const int served = m_Connection.GetId();
        CloseHostEnd();
        ASSERT_TRUE(Eventually([&] { return m_Connection.GetId() != served; }));
        EXPECT_FALSE(UniqueIdRegistry::GetInstance().Contains(served));
    }
}

TEST(SerialConnectionErrorTest, EndOfFileResetsAndDeviceErrorsEndTheCycleOthersDoNot)
{
    using boost::system::error_code;
    const auto system = [](int number) { return error_code(number, boost::system::system_category()); };
    for (const error_code& error : {error_code(boost::asio::error::eof), system(ECONNABORTED), system(ECONNRESET),
                                    system(EIO), system(EBADF)})
        EXPECT_TRUE(SerialConnection::EndsCycle(error)) << error.message();
    for (const error_code& error : {error_code(), system(EAGAIN), system(EINTR), system(EOVERFLOW)})
        EXPECT_FALSE(SerialConnection::EndsCycle(error)) << error.message();
}

} // namespace
