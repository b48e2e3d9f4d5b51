/*
 * Checks how the settings of two network interfaces are written to systemd-networkd files, read
 * back and applied, along with the mask and suffix conversions underneath. The fixture runs on a
 * simulated platform, so files land in a mapped directory and shell commands end up in a log that
 * the tests compare in exact order. A write changes the file and marks the interface as pending; a
 * later apply turns the mark into ip commands and clears it. These marks outlive a single test, so
 * the setup has to apply before it deletes the log.
 */
#include "ArgumentOutOfRangeException.h"
#include "FileIoException.h"
#include "NetworkConfiguration.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "SystemUtilities.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace VeltraneInstrument;
using Commands = std::vector<std::string>;

namespace
{

// Whole files are compared with these two texts, so blank lines, key order and the final newline
// all count.
const std::string kStaticDefault = "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.5.100/24\n";
const std::string kDhcpEth0 =
    "[Match]\nName=eth0\n\n[Network]\nDHCP=ipv4\n\n[DHCP]\nClientIdentifier=mac\nUseHostname=false\n";
const Commands kStopCommands = {"systemctl stop avahi-daemon", "systemctl stop ksmzeroconf"};
// The trailing & sends each subshell to the background, so the caller does not wait for the
// sleeps. The delays set the order: networkd restarts after 1 second, ksmzeroconf starts after 6
// and avahi-daemon after 11, the reverse of the order in which those two were stopped.
const Commands kRestartCommands = {"(sleep 1; systemctl restart systemd-networkd) &",
                                   "(sleep 6; systemctl start ksmzeroconf) &",
                                   "(sleep 11; systemctl start avahi-daemon) &"};

Commands IpCommands(const std::string& name)
{
    return {"ip addr flush dev " + name, "ip link set " + name + " down", "ip link set " + name + " up"};
}

// Flattens the groups in the order given, so an expected log reads as the phases of an apply:
// syncs, stops, ip commands, restarts.
Commands Join(std::initializer_list<Commands> parts)
{
    Commands all;
    for (const Commands& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Starts each test with no configuration files, nothing pending and no commands.
class NetworkConfigurationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: applying clears marks left by an earlier test but records stop and
        // restart commands itself, so the log is deleted last. Otherwise those commands would head
        // the lists the tests expect.
        std::filesystem::remove_all(Directory());
        std::filesystem::create_directories(Directory());
        ApplyNetworkConfiguration();
        std::filesystem::remove(Shell().LogPath());
    }

    static std::string Directory() { return Platform::Instance().MapPath("/lib/systemd/network"); }
    static VeltraneSimulation::SimulatedShell& Shell()
    {
        // The cast to a reference throws std::bad_cast if the current platform is not the
        // simulated one.
        return dynamic_cast<VeltraneSimulation::SimulatedPlatform&>(Platform::Instance()).Shell();
    }
    // Takes the system path, which ReadFile maps itself, whereas Directory() gives the mapped path
    // that std::filesystem needs. A missing file reads as an empty string.
    static std::string File(const std::string& name) { return ReadFile("/lib/systemd/network/" + name + ".network"); }
    // A directory in the place of the interface's file, which then cannot be written.
    static void Block(const std::string& name)
    {
        // Neither opening a directory for writing nor renaming a regular file onto it can succeed,
        // whatever rights the process has.
        std::filesystem::create_directories(Directory() + "/" + name + ".network/blocked");
    }

    // Other exception types are not caught here and fail the test by leaving it. ADD_FAILURE
    // records a failure without returning, so loops over several cases go on to the rest.
    static void ExpectInvalid(const std::function<void()>& call, const std::string& message)
    {
        try
        {
            call();
            ADD_FAILURE() << "nothing thrown, expected " << message;
        }
        catch (const ArgumentOutOfRangeException& exception)
        {
            EXPECT_EQ(exception.GetMessage(), message);
        }
    }
};

} // namespace

TEST_F(NetworkConfigurationTest, InterfaceNumbersNameEth1AndEth0)
{
    // The numbers run against the names: 1 is eth1 and 2 is eth0.
    EXPECT_EQ(GetNetworkInterfaceName(1), "eth1");
    EXPECT_EQ(GetNetworkInterfaceName(2), "eth0");
    EXPECT_EQ(GetNetworkFilePath("eth1"), "/lib/systemd/network/eth1.network");
    // 0 and 3 lie just outside the valid range of 1 to 2.
    for (int number : {0, 3, -1})
    {
        ExpectInvalid([number] { GetNetworkInterfaceName(number); }, "Invalid network interface number");
        ExpectInvalid([number] { WriteDhcpNetworkConfig(number); }, "Invalid network interface number");
        // The address is valid and an empty gateway is allowed, which leaves the number as the
        // only reason to throw.
        ExpectInvalid([number] { WriteStaticNetworkConfig(number, "10.0.0.1/8", ""); }, "Invalid network interface number");
        ExpectInvalid([number] { GetConfiguredAddress(number); }, "Invalid network interface number");
    }
    EXPECT_TRUE(std::filesystem::is_empty(Directory()));
}

TEST_F(NetworkConfigurationTest, TheDefaultsAreFiveLinesForEth1AndNineForEth0AndBothPending)
{
    ResetNetworkDefaults();
    EXPECT_EQ(File("eth1"), kStaticDefault);
    EXPECT_EQ(File("eth0"), kDhcpEth0);
    EXPECT_TRUE(IsNetworkConfigurationPending(1));
    EXPECT_TRUE(IsNetworkConfigurationPending(2));
    // Each successful write syncs once and the reset adds one sync of its own, so two files give
    // three.
    EXPECT_EQ(Shell().RecordedCommands(), (Commands {"sync", "sync", "sync"}));

    ApplyNetworkConfiguration();
    // The log continues from the reset: services stop before the links are touched, eth1 is
    // handled before eth0, and the restarts come last.
    EXPECT_EQ(Shell().RecordedCommands(),
              Join({{"sync", "sync", "sync"}, kStopCommands, IpCommands("eth1"), IpCommands("eth0"), kRestartCommands}));
    EXPECT_FALSE(IsNetworkConfigurationPending(1));
    EXPECT_FALSE(IsNetworkConfigurationPending(2));
}

TEST_F(NetworkConfigurationTest, AStaticFileWithAGatewayHasSixLines)
{
    WriteStaticNetworkConfig(2, "10.1.2.3/16", "10.1.0.1");
    EXPECT_EQ(File("eth0"), "[Match]\nName=eth0\n\n[Network]\nAddress=10.1.2.3/16\nGateway=10.1.0.1\n");
    // The content goes through a temporary file, which must be gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(Directory() + "/eth0.network.new"));
    EXPECT_TRUE(IsNetworkConfigurationPending(2));
    EXPECT_FALSE(IsNetworkConfigurationPending(1));
}

TEST_F(NetworkConfigurationTest, OnlyPendingInterfacesAreResetByTheApply)
{
    WriteDhcpNetworkConfig(2);
    ApplyNetworkConfiguration();
    // Nothing is pending the second time, so the ip commands are missing, yet the services are
    // still stopped and restarted.
    ApplyNetworkConfiguration();
    EXPECT_EQ(Shell().RecordedCommands(),
              Join({{"sync"}, kStopCommands, IpCommands("eth0"), kRestartCommands, kStopCommands, kRestartCommands}));
}

TEST_F(NetworkConfigurationTest, SetStaticConvertsTheMaskIntoThePrefixLength)
{
    SetStaticNetworkConfig(1, "192.168.7.2", "255.255.255.000", "192.168.7.1");
    EXPECT_EQ(GetConfiguredAddressWithSuffix(1), "192.168.7.2/24");
    EXPECT_EQ(GetConfiguredAddress(1), "192.168.7.2");
    EXPECT_EQ(GetConfiguredSubnetMask(1), "255.255.255.0");
    EXPECT_EQ(GetConfiguredGateway(1), "192.168.7.1");
    EXPECT_FALSE(IsDhcpConfigured(1));
    SetStaticNetworkConfig(1, "192.168.7.2", "255.255.255.255", "");
    EXPECT_EQ(GetConfiguredSubnetMask(1), "255.255.255.255");
    EXPECT_EQ(GetConfiguredGateway(1), "0.0.0.0");
}

TEST_F(NetworkConfigurationTest, TheReadersFallBackToTheirDefaults)
{
    // The setup left no file for eth0, so the readers have nothing to match. The mask follows from
    // the default suffix: /0 gives 0.0.0.0.
    EXPECT_FALSE(IsDhcpConfigured(2));
    EXPECT_EQ(GetConfiguredAddressWithSuffix(2), "0.0.0.0/0");
    EXPECT_EQ(GetConfiguredAddress(2), "0.0.0.0");
    EXPECT_EQ(GetConfiguredSubnetMask(2), "0.0.0.0");
    EXPECT_EQ(GetConfiguredGateway(2), "0.0.0.0");
    WriteDhcpNetworkConfig(2);
    EXPECT_TRUE(IsDhcpConfigured(2));
    EXPECT_EQ(GetConfiguredAddress(2), "0.0.0.0");
    EXPECT_EQ(GetConfiguredGateway(2), "0.0.0.0");
    // Writing the file directly bypasses the checks of the config writers. The text has no section
    // headers, and the gateway is still found, so the readers go by single lines.
    WriteFile("/lib/systemd/network/eth0.network", "DHCP=no\nAddress=1.2.3.4/8\r\nGateway=1.0.0.1\n");
    EXPECT_FALSE(IsDhcpConfigured(2));
    EXPECT_EQ(GetConfiguredAddress(2), "0.0.0.0"); // the carriage return stays part of the line
    EXPECT_EQ(GetConfiguredGateway(2), "1.0.0.1");
    // The Gateway line matches the pattern but contains no x, and the result is then empty.
    EXPECT_EQ(ReadNetworkSetting(2, "^Gateway=[0-9.]+$", "x"), "");
    // A suffix of 33 is read from the file without complaint and fails only when it is converted,
    // so this reader can throw where the others fall back.
    WriteFile("/lib/systemd/network/eth0.network", "Address=1.2.3.4/33\n");
    ExpectInvalid([] { GetConfiguredSubnetMask(2); }, "Invalid subnet suffix (cannot be converted to mask)");
}

TEST_F(NetworkConfigurationTest, AddressesAreCheckedBeforeAnythingIsWritten)
{
    // Inputs with several faults pin the order of the checks. With number 9 and two bad texts the
    // gateway is reported; with an empty gateway the address is, so the number comes last.
    // SetStaticNetworkConfig likewise reports a bad gateway ahead of a bad address or mask.
    const struct
    {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { WriteStaticNetworkConfig(1, "1..2/24", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "999.1.1.1/24", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.01/24", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.1/33", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.1/024", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.1", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.1/", ""); }, "Invalid IP/subnet"},
        {[] { WriteStaticNetworkConfig(1, "10.0.0.1/8", "10.0.0"); }, "Invalid gateway"},
        {[] { WriteStaticNetworkConfig(9, "bad", "bad"); }, "Invalid gateway"},
        {[] { WriteStaticNetworkConfig(9, "bad", ""); }, "Invalid IP/subnet"},
        {[] { SetStaticNetworkConfig(1, "1.2.3", "255.0.0.0", "1.0.0.1"); }, "Invalid IP"},
        {[] { SetStaticNetworkConfig(1, "1.2.3.4", "255.0.0.0", "1.0.0.256"); }, "Invalid gateway"},
        {[] { SetStaticNetworkConfig(1, "1.2.3.256", "bad", "bad"); }, "Invalid gateway"},
        {[] { SetStaticNetworkConfig(1, "1.2.3.4", "255.0.255.0", "1.0.0.1"); },
         "Invalid subnet mask (cannot be converted into suffix)"},
    };
    for (const auto& c : cases)
        ExpectInvalid(c.call, c.message);
    // A rejected call leaves no trace: no file, no pending mark and not even a sync.
    EXPECT_TRUE(std::filesystem::is_empty(Directory()));
    EXPECT_FALSE(IsNetworkConfigurationPending(1));
    EXPECT_TRUE(Shell().RecordedCommands().empty());
    // The extremes of the range, 0 and 32, are both accepted, and the second write replaces the
    // first.
    WriteStaticNetworkConfig(1, "0.0.0.0/0", "");
    WriteStaticNetworkConfig(1, "255.255.255.255/32", "10.0.0.1");
    EXPECT_EQ(GetConfiguredAddressWithSuffix(1), "255.255.255.255/32");
}

TEST_F(NetworkConfigurationTest, AFileThatCannotBeWrittenIsReportedAndNotApplied)
{
    // Directories in the place of the files make every write fail, for root too.
    Block("eth1");
    Block("eth0");
    EXPECT_THROW(WriteDhcpNetworkConfig(2), FileIoException);
    try
    {
        // With both files blocked, neither interface becomes pending, though the reset still syncs
        // once. That is the single sync in the log below; the failed writes add none.
        ResetNetworkDefaults();
        FAIL();
    }
    catch (const FileIoException& exception)
    {
        EXPECT_EQ(exception.GetMessage(), "Cannot write to file");
    }
    EXPECT_FALSE(IsNetworkConfigurationPending(1));
    EXPECT_FALSE(IsNetworkConfigurationPending(2));
    ApplyNetworkConfiguration();
    EXPECT_EQ(Shell().RecordedCommands(), Join({{"sync"}, kStopCommands, kRestartCommands}));
}

TEST_F(NetworkConfigurationTest, AResetTriesBothFilesBeforeItReports)
{
    Block("eth1");
    // eth1 fails first, but eth0 is still written and marked before the exception leaves. The log
    // therefore holds two syncs, one for eth0 and one for the reset, and ip commands for eth0
    // alone.
    EXPECT_THROW(ResetNetworkDefaults(), FileIoException);
    EXPECT_EQ(File("eth0"), kDhcpEth0);
    EXPECT_FALSE(IsNetworkConfigurationPending(1));
    EXPECT_TRUE(IsNetworkConfigurationPending(2));
    ApplyNetworkConfiguration();
    EXPECT_EQ(Shell().RecordedCommands(), Join({{"sync", "sync"}, kStopCommands, IpCommands("eth0"), kRestartCommands}));
}

TEST_F(NetworkConfigurationTest, ConcurrentWritersLeaveOneWholeFile)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
            {
                // Threads 0 and 2 reset both interfaces while 1 and 3 write eth1 with their own
                // number in the address, so a file mixed from two writers would match none of the
                // expected texts.
                if (t % 2 == 0)
                    ResetNetworkDefaults();
                else
                    WriteStaticNetworkConfig(1, "10.0.0." + std::to_string(t) + "/8", "10.0.0.254");
                ApplyNetworkConfiguration();
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    const std::string eth1 = File("eth1");
    // Which thread writes last is open, so each of the three complete contents is a valid end.
    EXPECT_TRUE(eth1 == kStaticDefault || eth1 == "[Match]\nName=eth1\n\n[Network]\nAddress=10.0.0.1/8\nGateway=10.0.0.254\n" ||
                eth1 == "[Match]\nName=eth1\n\n[Network]\nAddress=10.0.0.3/8\nGateway=10.0.0.254\n")
        << eth1;
}

TEST(NetworkMaskTest, MasksAndSuffixesConvertBothWays)
{
    const std::pair<const char*, const char*> masks[] = {
        {"255.255.255.0", "24"}, {"255.255.255.255", "32"}, {"0.0.0.0", "0"},
        {"255.255.255.254", "31"}, {"255.255.255.000", "24"}, {"128.0.0.0", "1"},
    };
    for (const auto& [mask, suffix] : masks)
        EXPECT_EQ(MaskToSuffix(mask), suffix) << mask;
    // These fail for gaps in the one bits, an octet above 255, three or five octets, letters, a
    // number too large for 32 bits, and a leading space.
    for (const char* bad : {"255.0.255.0", "256.0.0.0", "255.255.254.255", "255.255.255", "a.b.c.d", "99999999999.0.0.0",
                            " 255.0.0.0", "255.255.255.0.0"})
        EXPECT_THROW(MaskToSuffix(bad), ArgumentOutOfRangeException) << bad;

    // The suffix parser is more lenient than the mask parser: it skips a leading space, takes a
    // plus sign and stops at the first non-digit, so " +8x" counts as 8. For 20, two full octets
    // leave 4 bits, which make 240.
    const std::pair<const char*, const char*> suffixes[] = {
        {"24", "255.255.255.0"}, {"0", "0.0.0.0"}, {"20", "255.255.240.0"}, {"32", "255.255.255.255"},
        {" +8x", "255.0.0.0"},   {"1", "128.0.0.0"},
    };
    for (const auto& [suffix, mask] : suffixes)
        EXPECT_EQ(SuffixToMask(suffix), mask) << suffix;
    for (const char* bad : {"33", "-1", "", "x", "99999999999"})
        EXPECT_THROW(SuffixToMask(bad), ArgumentOutOfRangeException) << bad;
}

TEST(NetworkMaskTest, TheCharacterTestsAcceptAnyRunOfDigitsAndDots)
{
    // The plain tests look at the characters and the slash, not at octet count or range, so
    // passing them does not make an address usable; the IsValid functions are the strict ones.
    EXPECT_TRUE(IsPlainAddress("1..2"));
    EXPECT_TRUE(IsPlainAddress("192.168.5.100"));
    EXPECT_FALSE(IsPlainAddress(""));
    EXPECT_FALSE(IsPlainAddress("1.2.3.4/8"));
    EXPECT_TRUE(IsAddressWithSuffix("999.1/99"));
    EXPECT_FALSE(IsAddressWithSuffix("1.2.3.4"));
    EXPECT_FALSE(IsAddressWithSuffix("1.2.3.4/"));
    EXPECT_TRUE(IsValidAddress("0.0.0.0"));
    EXPECT_FALSE(IsValidAddress("1.2.3.04"));
    EXPECT_FALSE(IsValidAddress(std::string("1.2.3.4\0x", 9)));
    EXPECT_TRUE(IsValidAddressWithSuffix("10.0.0.1/0"));
    // A prefix length of 0 is valid, but not with a leading zero.
    EXPECT_FALSE(IsValidAddressWithSuffix("10.0.0.1/00"));
}
