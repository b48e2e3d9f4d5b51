// The background tasks on the simulated front panel: the address line and its
// rotation, the temperature and memory-test lines, the display modes, the LAN-reset
// button with the network commands and files it leaves in the simulated instrument,
// and failures that stay within their task. The refresh is timed by the test's clock.
#include "FirmwareBench.h"

#include "common/InvalidOperationException.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulationDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using Ksm7100Test::FirmwareBench;
using VeltraneKsm7100::Ksm7100FwBackgroundTasks;

namespace
{

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class BackgroundTasksTest : public FirmwareBench
{
protected:
    void SetUp() override
    {
        FirmwareBench::SetUp();
        m_Tasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    }

    // The first cycle once the address and mode lines are due again.
    void NextRefresh()
    {
        Advance(1300ms);
        m_Tasks->RunOnce();
    }

    bool Logged(const std::string& message) const
    {
        const std::vector<std::string> messages = m_Log.Messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    std::shared_ptr<Ksm7100FwBackgroundTasks> m_Tasks;
};

TEST_F(BackgroundTasksTest, StartShowsTheProductNameAndTheFirstCycleTheAddress)
{
    EXPECT_EQ(Padded("KSM-7100"), PanelLine(0));
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Default, m_Tasks->GetDisplayMode());
    m_Tasks->RunOnce();
    EXPECT_EQ((std::vector<std::string> {Padded("KSM-7100"), Padded("192.168.5.100")}), PanelLines());
}

TEST_F(BackgroundTasksTest, TwoAddressesAlternateEvery1300MsBeginningWithLanInterface2)
{
    SetInterface("eth0", {{"dhcpAddress", "10.0.0.7"}});
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("10.0.0.7"), PanelLine(1));
    Advance(1299ms);
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("10.0.0.7"), PanelLine(1));
    Advance(1ms);
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("192.168.5.100"), PanelLine(1));
    NextRefresh();
    EXPECT_EQ(Padded("10.0.0.7"), PanelLine(1));

    // One address stays; none empties the line.
    SetInterface("eth0", {{"running", false}});
    NextRefresh();
    EXPECT_EQ(Padded("192.168.5.100"), PanelLine(1));
    NextRefresh();
    EXPECT_EQ(Padded("192.168.5.100"), PanelLine(1));
    SetInterface("eth1", {{"up", false}});
    NextRefresh();
    EXPECT_EQ(Padded(""), PanelLine(1));
}

TEST_F(BackgroundTasksTest, TemperatureModeShowsTheRoundedReadingAndRetriesAFailingSensor)
{
    // The list is the FPGA board, the clock module, the two generator modules, then the
    // trigger, the analyzer, the relay and the solid-state switch module; the first
    // shown is the second.
    m_Tasks->SelectTemperatureMode();
    nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
    slots[0]["temperature"] = 27.4;
    slots[5]["temperature"] = 27.2;
    Describe({{"fpga", {{"temperature", 41.6}}}, {"slots", slots}});
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("Cloc: 30 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("Gen0: 27 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("Gen1: 30 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("Trg0: 30 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("Ana0: 30 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("Rel0: 30 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("SSS0: 27 C"), PanelLine(0));
    NextRefresh();
    EXPECT_EQ(Padded("FPGA: 42 C"), PanelLine(0));

    Describe({{"fpga", {{"temperature", 20.4}}}});
    for (int shown = 0; shown < 8; ++shown)
        NextRefresh();
    EXPECT_EQ(Padded("FPGA: 20 C"), PanelLine(0));

    // The FPGA answers every command with an error: the reading fails, the address line
    // (unchanged, so not written) is not held up by it.
    Describe({{"faults", {{"fpgaStatus", 6}}}});
    NextRefresh();
    EXPECT_EQ(Padded("FPGA: 20 C"), PanelLine(0));
    EXPECT_TRUE(Logged("ERROR: Failed to query the temperature for the display"));
    EXPECT_FALSE(Logged("ERROR: Failed to update the display"));

    // The clock module's reading that failed is the next one shown.
    Describe({{"faults", {{"fpgaStatus", nullptr}}}, {"fpga", {{"temperature", 35.5}}}});
    NextRefresh();
    EXPECT_EQ(Padded("Cloc: 30 C"), PanelLine(0));
    for (int shown = 0; shown < 7; ++shown)
        NextRefresh();
    EXPECT_EQ(Padded("FPGA: 36 C"), PanelLine(0));
}

TEST_F(BackgroundTasksTest, ModesLeaveLineZeroAloneUntilTheyWriteIt)
{
    // The clock module and the six driven modules come before the FPGA board again.
    m_Tasks->SelectTemperatureMode();
    m_Tasks->RunOnce();
    for (int shown = 0; shown < 7; ++shown)
        NextRefresh();
    EXPECT_EQ(Padded("FPGA: 35 C"), PanelLine(0));

    // Default keeps the last temperature text.
    m_Tasks->SelectDefaultMode();
    Describe({{"fpga", {{"temperature", 50.0}}}});
    NextRefresh();
    EXPECT_EQ(Padded("FPGA: 35 C"), PanelLine(0));

    m_Tasks->ShowCustomText("Hello, this text is too long");
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Custom, m_Tasks->GetDisplayMode());
    EXPECT_EQ("text is too long", PanelLine(0));
    NextRefresh();
    EXPECT_EQ("text is too long", PanelLine(0));

    // The reset shows the product name at once; the address stays on the panel until
    // the next refresh writes it again.
    m_Tasks->ResetDisplay();
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Default, m_Tasks->GetDisplayMode());
    EXPECT_EQ((std::vector<std::string> {Padded("KSM-7100"), Padded("192.168.5.100")}), PanelLines());
    SetInterface("eth0", {{"dhcpAddress", "10.0.0.7"}});
    NextRefresh();
    EXPECT_EQ(Padded("10.0.0.7"), PanelLine(1));
}

TEST_F(BackgroundTasksTest, LanResetPressWritesAndAppliesTheDefaultNetworkInEveryCycleItIsHeld)
{
    WriteNetworkFile("eth1", "[Match]\nName=eth1\n\n[Network]\nAddress=10.1.2.3/16\n");
    WriteNetworkFile("eth0", "[Match]\nName=eth0\n\n[Network]\nAddress=10.9.9.9/8\n");
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("10.9.9.9"), PanelLine(1));
    const std::size_t logged = ReadWorldFile("commands.log").size();

    std::ofstream(WorldPath("control/lan-reset-button")).close();
    NextRefresh();
    EXPECT_EQ(Padded("LAN Reset"), PanelLine(1));
    EXPECT_EQ("[Match]\nName=eth1\n\n[Network]\nAddress=192.168.5.100/24\n",
              ReadWorldFile("lib/systemd/network/eth1.network"));
    EXPECT_NE(std::string::npos, ReadWorldFile("lib/systemd/network/eth0.network").find("DHCP=ipv4\n"));
    EXPECT_EQ("systemctl stop avahi-daemon\n"
              "systemctl stop ksmzeroconf\n"
              "ip addr flush dev eth1\n"
              "ip link set eth1 down\n"
              "ip link set eth1 up\n"
              "ip addr flush dev eth0\n"
              "ip link set eth0 down\n"
              "ip link set eth0 up\n"
              "(sleep 1; systemctl restart systemd-networkd) &\n"
              "(sleep 6; systemctl start ksmzeroconf) &\n"
              "(sleep 11; systemctl start avahi-daemon) &\n",
              CommandsSince(logged));

    // Still held in the next cycle: the reset runs again.
    Advance(100ms);
    m_Tasks->RunOnce();
    EXPECT_EQ(2u, Occurrences(CommandsSince(logged), "systemctl stop avahi-daemon\n"));

    // Released: the message ends 3 s after it was last shown, and the address the
    // refreshes stored meanwhile (now the default of eth1) comes back.
    std::filesystem::remove(WorldPath("control/lan-reset-button"));
    Advance(2999ms);
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("LAN Reset"), PanelLine(1));
    Advance(1ms);
    m_Tasks->RunOnce();
    EXPECT_EQ(Padded("192.168.5.100"), PanelLine(1));
    EXPECT_EQ(2u, Occurrences(CommandsSince(logged), "systemctl stop avahi-daemon\n"));
}

TEST_F(BackgroundTasksTest, MemoryTestDisplayNeedsAMemoryTester)
{
    m_Tasks->SelectTemperatureMode();
    try
    {
        m_Tasks->StartMemoryTestDisplay();
        FAIL() << "no exception";
    }
    catch (const VeltraneInstrument::InvalidOperationException& error)
    {
        EXPECT_EQ(3000, error.GetErrorCode());
        EXPECT_STREQ("Memory tests are not supported by this firmware", error.what());
    }
    m_Tasks->StartMemoryTests();
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Temperature, m_Tasks->GetDisplayMode());
}

TEST_F(BackgroundTasksTest, AFailingTaskIsLoggedAndTheOthersGoOn)
{
    m_Tasks->RunOnce();
    SetInterface("eth0", {{"dhcpAddress", "10.0.0.7"}});
    Describe({{"faults", {{"fpgaStatus", 6}}}});
    NextRefresh();
    EXPECT_TRUE(Logged("ERROR: Failed to query LAN reset request status"));
    EXPECT_TRUE(Logged("ERROR: Failed to update the display"));

    Describe({{"faults", {{"fpgaStatus", nullptr}}}});
    NextRefresh();
    EXPECT_EQ(Padded("192.168.5.100"), PanelLine(1));
}

class MemoryTestTasks : public BackgroundTasksTest
{
protected:
    void Configure() override { Describe({{"fpga", {{"configware", 47}}}, {"memoryTest", {{"bitsPerWrite", 0}}}}); }

    static void SetCounts(unsigned memory, uint64_t bits, uint32_t errors)
    {
        VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().Board().MemoryTester().SetCounts(
            memory, bits, errors);
    }
};

TEST_F(MemoryTestTasks, MemoryTestsStartAtOnceAndLineZeroSummarisesThem)
{
    m_Tasks->StartMemoryTests();
    EXPECT_EQ(Ksm7100FwBackgroundTasks::MemoryTest, m_Tasks->GetDisplayMode());
    EXPECT_EQ(0x3Fu, VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().WrittenRegister(35) & 0x3F);

    const uint64_t done = 67108864;
    const struct
    {
        std::vector<std::pair<uint64_t, uint32_t>> counts; // bits, errors of memories 0 to 5
        std::string line;
    } cases[] = {
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, "Mem: 6/6 busy"},
        {{{1000, 0}, {1000, 0}, {done - 1, 0}, {done, 1}, {done, 0}, {done, 0}}, "Mem: 1/6 FAIL"},
        {{{1000, 0}, {done, 0}, {done, 0}, {done, 0}, {done + 5, 0}, {done, 0}}, "Mem: 1/6 busy"},
        {{{1000, 3}, {done, 2}, {done, 0}, {done, 0}, {done, 0}, {done, 0}}, "Mem: 2/6 FAIL"},
        {{{done, 0}, {done, 0}, {done, 0}, {done, 0}, {done, 0}, {done, 0}}, "Mem: 6/6 pass"},
    };
    for (const auto& c : cases)
    {
        for (unsigned memory = 0; memory < 6; ++memory)
            SetCounts(memory, c.counts[memory].first, c.counts[memory].second);
        NextRefresh();
        EXPECT_EQ(Padded(c.line), PanelLine(0));
    }

    m_Tasks->SelectDefaultMode();
    m_Tasks->StartMemoryTestDisplay();
    EXPECT_EQ(Ksm7100FwBackgroundTasks::MemoryTest, m_Tasks->GetDisplayMode());
}

} // namespace
