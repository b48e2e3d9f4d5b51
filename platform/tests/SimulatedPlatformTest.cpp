/*
 * Exercises a simulated instrument platform that keeps its whole file system, called a world,
 * under one root directory. The fixture gives each test its own world, and the tests drive it in
 * two ways: by calling the platform, and by changing files on disk that the platform then has to
 * notice. State therefore lives in the world directory rather than only in the object, and some
 * tests open a second platform on the same root to prove it. The first test is the exception, as
 * it looks at the process-wide platform instance.
 */
#include "Platform.h"
#include "simulation/SimulatedPlatform.h"
#include "testsupport/SimulationSandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using VeltraneSimulation::SimulatedPlatform;

namespace
{

class SimulatedPlatformTest : public testing::Test
{
protected:
    // Must be declared before m_Platform: members are initialised in declaration order, and the
    // platform's constructor takes this path.
    std::string m_Root = Ksm7100Test::SimulationSandbox::MakeTemporaryDirectory() + "/world";
    SimulatedPlatform m_Platform {m_Root};

    // Replaces the whole "network" entry and keeps the rest of the description. Interfaces left
    // out of the argument are dropped, not merged with earlier ones.
    void SetNetwork(const nlohmann::json& network)
    {
        nlohmann::json description = m_Platform.Description().Load();
        description["network"] = network;
        m_Platform.Description().Save(description);
    }
    void WriteNetworkFile(const std::string& name, const std::string& body)
    {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the next query reads it.
        std::ofstream(m_Root + "/lib/systemd/network/" + name + ".network") << body;
    }
};

} // namespace

TEST(PlatformSelection, TheTestProcessRunsOnTheSimulatedInstrument)
{
    auto& platform = VeltraneInstrument::Platform::Instance();
    ASSERT_TRUE(platform.IsSimulation());
    EXPECT_EQ(platform.MapPath("/mnt/user/serial"), Ksm7100Test::SimulationSandbox::Root() + "/mnt/user/serial");
}

TEST_F(SimulatedPlatformTest, AMissingWorldIsMadeWithTheSystemDirectoriesAndADescription)
{
    for (const char* directory : {"/dev/shm", "/mnt/user", "/usr/share", "/lib/systemd/network", "/tmp"})
        EXPECT_TRUE(std::filesystem::is_directory(m_Root + directory)) << directory;
    EXPECT_TRUE(std::filesystem::exists(m_Root + "/instrument.json"));
}

TEST_F(SimulatedPlatformTest, SystemPathsLieInsideTheWorldAndOtherPathsAreLeftAlone)
{
    // Three cases: an absolute system path gets the root in front, a relative path stays as it is,
    // and a path already under the root is not prefixed twice.
    EXPECT_EQ(m_Platform.MapPath("/dev/shm/ksm7100_crash"), m_Root + "/dev/shm/ksm7100_crash");
    EXPECT_EQ(m_Platform.MapPath("image.rpd"), "image.rpd");
    EXPECT_EQ(m_Platform.MapPath(m_Root + "/tmp/x"), m_Root + "/tmp/x");
}

TEST_F(SimulatedPlatformTest, CommandsAreRecordedAndNeverRun)
{
    // The expected result is an optional holding an empty string, which differs from an empty
    // optional.
    EXPECT_EQ(m_Platform.RunShellCommand("touch /tmp/ksm7100-should-not-exist"), std::optional<std::string>(""));
    EXPECT_EQ(m_Platform.RunSystemCommand("(sleep 1; systemctl restart systemd-networkd) &"), 0);
    // Looks at the host's own /tmp, without m_Root, because a command that really ran would leave
    // its file there.
    EXPECT_FALSE(std::filesystem::exists("/tmp/ksm7100-should-not-exist"));
    // Both ways of running a command feed one record, in call order and with the text unchanged.
    EXPECT_EQ(m_Platform.Shell().RecordedCommands(),
              (std::vector<std::string> {"touch /tmp/ksm7100-should-not-exist",
                                         "(sleep 1; systemctl restart systemd-networkd) &"}));
}

TEST_F(SimulatedPlatformTest, InsmodLoadsTheModuleThatLsmodThenLists)
{
    EXPECT_EQ(m_Platform.RunShellCommand("lsmod")->find("ksm7100"), std::string::npos);
    m_Platform.RunShellCommand("insmod /lib/modules/*/extra/nosuchmodule.ko");
    m_Platform.RunShellCommand("insmod /lib/modules/*/extra/ksm7100.ko");
    const std::string listing = *m_Platform.RunShellCommand("lsmod");
    // The newline and the space pin the match to a whole module name at the start of a line, so a
    // longer name containing it would not pass.
    EXPECT_NE(listing.find("\nksm7100 "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("nosuchmodule"), std::string::npos);
    // Another process of the same world sees the module loaded.
    EXPECT_TRUE(SimulatedPlatform(m_Root).Shell().IsModuleLoaded("ksm7100"));
}

TEST_F(SimulatedPlatformTest, MountShowsTheUsbStickWhileItIsInserted)
{
    const std::string mountPoint = " on /media/usb ";
    EXPECT_EQ(m_Platform.RunShellCommand("mount")->find(mountPoint), std::string::npos);
    // An empty file is enough: its existence, not its content, signals the inserted stick.
    std::ofstream(m_Root + "/control/usb-stick").close();
    EXPECT_NE(m_Platform.RunShellCommand("mount")->find(mountPoint), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_Root + "/media/usb"));
}

TEST_F(SimulatedPlatformTest, InterfaceAddressesFollowTheConfigurationAndTheDescription)
{
    // By default eth1 holds its default static address and eth0 asks DHCP in vain.
    EXPECT_EQ(m_Platform.QueryInterfaceAddress("eth1"), std::optional<std::string>("192.168.5.100"));
    EXPECT_FALSE(m_Platform.QueryInterfaceAddress("eth0"));
    EXPECT_FALSE(m_Platform.QueryInterfaceAddress("eth1:avahi"));

    WriteNetworkFile("eth1", "[Match]\nName=eth1\n\n[Network]\nAddress=10.1.2.3/16\n");
    WriteNetworkFile("eth0", "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n");
    SetNetwork({{"eth1", {{"up", true}, {"running", true}}},
                {"eth0", {{"up", true}, {"running", true}, {"dhcpAddress", "172.20.0.9"}}},
                {"eth1:avahi", {{"up", true}, {"running", true}, {"address", "169.254.1.2"}}}});
    EXPECT_EQ(m_Platform.QueryInterfaceAddress("eth1"), std::optional<std::string>("10.1.2.3"));
    EXPECT_EQ(m_Platform.QueryInterfaceAddress("eth0"), std::optional<std::string>("172.20.0.9"));
    EXPECT_EQ(m_Platform.QueryInterfaceAddress("eth1:avahi"), std::optional<std::string>("169.254.1.2"));

    // Down or without carrier: no address.
    SetNetwork({{"eth1", {{"up", false}, {"running", true}}}, {"eth0", {{"up", true}, {"running", false}}}});
    EXPECT_FALSE(m_Platform.QueryInterfaceAddress("eth1"));
    EXPECT_FALSE(m_Platform.QueryInterfaceAddress("eth0"));
}

TEST_F(SimulatedPlatformTest, ANewWorldHoldsTheIdentityFilesOfTheDefaultInstrument)
{
    const std::pair<const char*, const char*> files[] = {
        {"/mnt/user/serial", "DE123456\n"}, {"/mnt/user/pn", "KSM-7100Q\n"}, {"/mnt/user/hwrev", "1.0\n"},
        {"/usr/share/kvo_version", "1.00\n"}};
    for (const auto& [file, value] : files)
    {
        std::ifstream in(m_Root + file);
        // Stream buffer iterators read every character, whitespace included, so the trailing
        // newline is compared too.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), value) << file;
    }
    // A world keeps what its files say; missing ones come from the description, which
    // names only files inside the world.
    std::ofstream(m_Root + "/usr/share/kvo_version") << "1.01\n";
    std::filesystem::remove(m_Root + "/mnt/user/pn");
    nlohmann::json description = m_Platform.Description().Load();
    description["identity"]["/mnt/user/pn"] = "KSM-7100P";
    // Appended to the root, this path would climb out of the world and land beside it, which is
    // where the last check looks.
    description["identity"]["/../outside"] = "x";
    m_Platform.Description().Save(description);
    // Constructing a platform on the existing root is what fills in missing files, so the edits
    // and the saved description must come first.
    SimulatedPlatform again(m_Root);
    std::ifstream in(m_Root + "/usr/share/kvo_version");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1.01\n");
    std::ifstream pn(m_Root + "/mnt/user/pn");
    // The description holds the value without a newline, and the file is expected to end with one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pn), {}), "KSM-7100P\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_Root).parent_path() / "outside"));
}
