// The driver access: kernel module, device opening, mode switches and the byte and
// word framing on the data device, against small scripted devices.
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "ExpectException.h"
#include "hardware/IoAccess.h"
#include "LogText.h"
#include "platform/Platform.h"
#include "SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace VeltraneKsm7100;
using Bytes = std::vector<uint8_t>;

namespace
{

// What a scripted device saw and how it answers.
struct DeviceScript
{
    std::vector<Bytes> writes;
    Bytes answer;            // the bytes the next read returns (an echo when empty)
    ssize_t writeResult = -2; // forced result of Write; -2: the byte count
    // Read takes this off an unsigned length, so it must not exceed the bytes due to be returned
    // or the length wraps around.
    std::size_t readShortBy = 0;
    bool closed = false;
};

// IoAccess owns the device while the script stays with the fixture. Through the reference a test
// can change the answers during use and still read the record once the device is gone.
class ScriptedDevice : public VeltraneInstrument::PlatformDevice
{
public:
    explicit ScriptedDevice(DeviceScript& script) : m_Script(script) {}
    ~ScriptedDevice() override { m_Script.closed = true; }

    ssize_t Write(const void* data, std::size_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Recorded before the result is chosen, so a write that is made to fail still shows up in
        // the list.
        m_Script.writes.emplace_back(bytes, bytes + count);
        return m_Script.writeResult == -2 ? static_cast<ssize_t>(count) : m_Script.writeResult;
    }
    ssize_t Read(void* data, std::size_t count) override
    {
        // The echo needs an earlier Write, because back() on an empty list is undefined.
        const Bytes& reply = m_Script.answer.empty() ? m_Script.writes.back() : m_Script.answer;
        // For a request of 4 with a 4-byte reply and readShortBy 1, 3 bytes are copied and 3 is
        // returned.
        const std::size_t n = std::min(count, reply.size()) - m_Script.readShortBy;
        std::copy_n(reply.begin(), n, static_cast<uint8_t*>(data));
        return static_cast<ssize_t>(n);
    }

private:
    DeviceScript& m_Script;
};

class IoAccessTest : public testing::Test
{
protected:
    std::unique_ptr<IoAccess> Open(bool withControl = true, bool withData = true)
    {
        // The two flags are captured by value and the members through this, so the opener stays
        // valid after Open returns for as long as the fixture lives.
        return std::make_unique<IoAccess>([=](const std::string& path) -> std::unique_ptr<VeltraneInstrument::PlatformDevice> {
            // Noted before the decision, so a refused device appears in the list too.
            m_Opened.push_back(path);
            if (path == "/dev/ksm7100ctrl" && withControl)
                return std::make_unique<ScriptedDevice>(m_Control);
            if (path == "/dev/ksm7100data" && withData)
                return std::make_unique<ScriptedDevice>(m_Data);
            return nullptr;
        });
    }

    DeviceScript m_Control;
    DeviceScript m_Data;
    std::vector<std::string> m_Opened;
};

void ExpectHardwareError(const std::function<void()>& call, const std::string& message)
{
    Ksm7100Test::ExpectThrowWithMessage<VeltraneInstrument::HardwareException>(call, message);
}

std::string SimulationPath(const std::string& systemPath)
{
    return VeltraneInstrument::Platform::Instance().MapPath(systemPath);
}

// Reads the file afresh on each call; the text is empty if the file cannot be opened.
std::string CommandLog()
{
    std::ifstream in(SimulationPath("/commands.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search goes on one character after the last match began, so overlapping matches count:
    // "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST_F(IoAccessTest, WordsTravelMostSignificantByteFirstAndRepliesComeBackInPlace)
{
    auto io = Open();
    // The reply's second word, 00 00 00 2A, lands as 42 in words[1], over the 0x701 that was sent.
    m_Data.answer = {0, 0, 0, 3, 0, 0, 0, 0x2A};
    uint32_t words[] = {0xFE06, 0x701};
    io->TransferWords(words, 2);
    ASSERT_EQ(1u, m_Data.writes.size());
    EXPECT_EQ((Bytes{0, 0, 0xFE, 0x06, 0, 0, 0x07, 0x01}), m_Data.writes[0]);
    EXPECT_EQ(3u, words[0]);
    EXPECT_EQ(42u, words[1]);
}

TEST_F(IoAccessTest, WordTransfersAreBoundedTo4096Bytes)
{
    auto io = Open();
    std::vector<uint32_t> words(1025, 0x01020304);
    io->TransferWords(words.data(), 1024);
    ASSERT_EQ(1u, m_Data.writes.size());
    EXPECT_EQ(4096u, m_Data.writes[0].size());
    // With no scripted answer the device echoes, so the word comes back unchanged when packing and
    // unpacking use the same byte order.
    EXPECT_EQ(0x01020304u, words[1023]);

    for (int count : {1025, -1})
        EXPECT_THROW(io->TransferWords(words.data(), count), VeltraneInstrument::InternalCodeException) << count;
    io->TransferWords(words.data(), 0);
    io->Transfer(words.data(), 0);
    // Still the one write from above: neither the rejected counts nor the empty transfers reached
    // the device.
    EXPECT_EQ(1u, m_Data.writes.size());
    try
    {
        io->TransferWords(words.data(), 1025);
    }
    catch (const VeltraneInstrument::InternalCodeException& e)
    {
        EXPECT_EQ("SPI payload too large", e.GetMessage());
    }
}

TEST_F(IoAccessTest, ByteTransferFailuresAreReported)
{
    auto io = Open();
    uint8_t frame[4] = {0x9F};
    m_Data.readShortBy = 1;
    ExpectHardwareError([&] { io->Transfer(frame, 4); }, "Read access on KSM-7100 data device failed");
    m_Data.readShortBy = 0;
    m_Data.writeResult = 3;
    ExpectHardwareError([&] { io->Transfer(frame, 4); }, "Write access to KSM-7100 data device failed");
    m_Data.writeResult = -1;
    ExpectHardwareError([&] { io->TransferWords(reinterpret_cast<uint32_t*>(frame), 1); },
                        "Write access to KSM-7100 data device failed");
}

TEST_F(IoAccessTest, ModeSwitchesSendOneControlByteAndKeepOneFlag)
{
    auto io = Open();
    EXPECT_FALSE(io->IsRegisterMode());
    EXPECT_FALSE(io->IsProgrammingMode());
    io->EnterProgrammingMode();
    EXPECT_TRUE(io->IsProgrammingMode());
    EXPECT_FALSE(io->IsRegisterMode());
    io->EnterRegisterMode();
    EXPECT_TRUE(io->IsRegisterMode());
    EXPECT_FALSE(io->IsProgrammingMode());
    EXPECT_EQ((std::vector<Bytes>{{'p'}, {'r'}}), m_Control.writes);

    // The access is in register mode here, so the failed switch must also drop the flag of the
    // mode it was leaving.
    m_Control.writeResult = 0;
    ExpectHardwareError([&] { io->EnterProgrammingMode(); }, "Write access to KSM-7100 control device failed");
    EXPECT_FALSE(io->IsRegisterMode());
    EXPECT_FALSE(io->IsProgrammingMode());
}

TEST_F(IoAccessTest, DevicesOpenControlFirstAndCloseWhenTheAccessEnds)
{
    Open().reset();
    EXPECT_EQ((std::vector<std::string>{"/dev/ksm7100ctrl", "/dev/ksm7100data"}), m_Opened);
    EXPECT_TRUE(m_Control.closed);
    EXPECT_TRUE(m_Data.closed);
}

TEST_F(IoAccessTest, MissingControlDeviceFailsTheConstruction)
{
    ExpectHardwareError([&] { Open(false, true); }, "Could not open KSM-7100 control device");
    EXPECT_EQ(1u, m_Opened.size());
    EXPECT_EQ(0u, Ksm7100HardwareComponent::GetInstanceCount());
}

TEST_F(IoAccessTest, MissingDataDeviceClosesTheControlDeviceAgain)
{
    ExpectHardwareError([&] { Open(true, false); }, "Could not open KSM-7100 data device");
    // The constructor throws after the control device is open, so that device has to be released
    // on the way out.
    EXPECT_TRUE(m_Control.closed);
    EXPECT_EQ(0u, Ksm7100HardwareComponent::GetInstanceCount());
}

TEST_F(IoAccessTest, LoadsTheKernelModuleOnlyWhenLsmodDoesNotListIt)
{
    // The temporary stream closes at the end of the statement, so the emptied list is written out
    // before Open runs lsmod.
    std::ofstream(SimulationPath("/state/loaded-modules"), std::ios::trunc);
    // Earlier commands may already be in the log, so the checks compare it with this text plus the
    // new lines.
    const std::string before = CommandLog();
    const Ksm7100Test::LogText log;
    Open();
    EXPECT_EQ(before + "lsmod\ninsmod /lib/modules/*/extra/ksm7100.ko\n", CommandLog());
    // The first insmod has put the module on the list, so this round adds nothing but lsmod.
    Open();
    EXPECT_EQ(before + "lsmod\ninsmod /lib/modules/*/extra/ksm7100.ko\nlsmod\n", CommandLog());
    EXPECT_EQ(1, CountOf(log.Since(), "] INFO: Loading kernel module\n"));
}

TEST_F(IoAccessTest, KernelModuleNameMatchesOnlyBetweenWordBoundaries)
{
    const std::string modules = SimulationPath("/state/loaded-modules");
    // Opened before the list is rewritten, so the load step of the construction cannot change the
    // lines under test.
    auto io = Open();
    std::ofstream(modules, std::ios::trunc) << "ksm7100x\nxksm7100\n";
    EXPECT_FALSE(io->IsKernelModuleLoaded());
    std::ofstream(modules, std::ios::app) << "ksm7100\n";
    EXPECT_TRUE(io->IsKernelModuleLoaded());
}

namespace
{

// Fixture for the tests that go through the simulated driver instead of a ScriptedDevice; they
// switch faults by name with SetFault.
class SimulatedDriverTest : public Ksm7100Test::SimulatedInstrument
{
};

} // namespace

TEST_F(SimulatedDriverTest, AModuleThatDoesNotLoadLeavesTheControlDeviceMissing)
{
    std::ofstream(SimulationPath("/state/loaded-modules"), std::ios::trunc);
    SetFault("kernelModuleMissing", true);
    ExpectHardwareError([&] { Io(); }, "Could not open KSM-7100 control device");
    // The command was issued, so the missing device follows from a load that failed and not from
    // one that was skipped.
    EXPECT_NE(std::string::npos, CommandLog().find("insmod /lib/modules/*/extra/ksm7100.ko\n"));
}

TEST_F(SimulatedDriverTest, DeviceFaultsReachTheirErrors)
{
    SetFault("missingDevices", {"/dev/ksm7100data"});
    ExpectHardwareError([&] { Io(); }, "Could not open KSM-7100 data device");
    SetFault("missingDevices", nlohmann::json::array());

    uint8_t frame[4] = {0x9F};
    SetFault("dataShortRead", true);
    ExpectHardwareError([&] { Io()->Transfer(frame, 4); }, "Read access on KSM-7100 data device failed");
    SetFault("dataShortRead", false);
    SetFault("dataShortWrite", true);
    ExpectHardwareError([&] { Io()->Transfer(frame, 4); }, "Write access to KSM-7100 data device failed");
    SetFault("dataShortWrite", false);
    SetFault("controlWriteFails", true);
    ExpectHardwareError([&] { Io()->EnterRegisterMode(); }, "Write access to KSM-7100 control device failed");
    EXPECT_FALSE(Io()->IsRegisterMode());
    EXPECT_FALSE(Io()->IsProgrammingMode());
}
