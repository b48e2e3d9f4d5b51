// The NETWork commands through the real engine on the simulated instrument: the
// configuration files they leave, the system commands they run and the errors they
// queue, with the files and the command record unchanged by every refused command.
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwNetworkHandlers.h"
#include "HandlerGroupBench.h"

#include <filesystem>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;

const std::string kEth1File = "lib/systemd/network/eth1.network";
const std::string kEth0File = "lib/systemd/network/eth0.network";
// What one apply runs for one pending interface, and the background restarts.
std::string ResetLines(const std::string& name)
{
    // Each command ends in its own newline because Commands() is compared as one exact string, so
    // a change in the order or wording of an applied command fails these tests.
    return "ip addr flush dev " + name + "\nip link set " + name + " down\nip link set " + name + " up\n";
}
// One apply stops the two services once, however many interfaces are pending. The reset test shows
// this with two interfaces between a single start and a single end.
const std::string kApplyStart = "systemctl stop avahi-daemon\nsystemctl stop ksmzeroconf\n";
// Each restart is a subshell sent to the background, so the apply does not wait for the sleeps.
// The delays of 1, 6 and 11 seconds bring networkd up first, then ksmzeroconf, then avahi-daemon.
const std::string kApplyEnd = "(sleep 1; systemctl restart systemd-networkd) &\n"
                              "(sleep 6; systemctl start ksmzeroconf) &\n"
                              "(sleep 11; systemctl start avahi-daemon) &\n";

class NetworkHandlersTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        m_Groups = {std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwNetworkHandlers>(context)};
    }

    void SetUp() override
    {
        // The base set-up has to run before the log is measured. Whatever it logs then lies before
        // m_LogStart and does not show up in Commands().
        HandlerGroupBench::SetUp();
        m_LogStart = ReadWorldFile("commands.log").size();
    }

    // The shell commands run since the test began, without the file system flushes.
    std::string Commands() const { return CommandsSince(m_LogStart); }

    // Length of commands.log at the end of SetUp. It is not moved forward during a test, so
    // Commands() accumulates: after two applies the expected text holds both.
    std::size_t m_LogStart = 0;
};

TEST_F(NetworkHandlersTest, StaticWithMaskWritesTheFileAppliesItAndReadsBack)
{
    EXPECT_EQ("", Transact("NETW:INT1:CONF STAT,'192.168.1.10','255.255.255.0','192.168.1.1'"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("[Match]\nName=eth1\n\n[Network]\nAddress=192.168.1.10/24\nGateway=192.168.1.1\n",
              ReadWorldFile(kEth1File));
    EXPECT_EQ(kApplyStart + ResetLines("eth1") + kApplyEnd, Commands());
    // Four queries in one message answer on one line, joined by semicolons. The mode is a bare
    // keyword, while the addresses come back as quoted strings.
    EXPECT_EQ("STATic;\"192.168.1.10\";\"255.255.255.0\";\"192.168.1.1\"\n",
              Transact("NETW:INT1:CONF:MODE?;:NETW:INT1:CONF:IP?;:NETW:INT1:CONF:SUBN?;:NETW:INT1:CONF:GAT?"));
}

TEST_F(NetworkHandlersTest, StaticWithPrefixAndDhcpGoToTheirInterfaces)
{
    // The keyword in its short form, lower case.
    EXPECT_EQ("", Transact("NETWork:INTerface2:CONFigure stat,'10.0.0.5/8','10.0.0.1'"));
    EXPECT_EQ(Strings {}, Errors());
    // The numbers cross over: interface 2 is eth0 and interface 1 is eth1. The three-argument form
    // takes the prefix with the address, and /8 reaches the file unchanged.
    EXPECT_EQ("[Match]\nName=eth0\n\n[Network]\nAddress=10.0.0.5/8\nGateway=10.0.0.1\n", ReadWorldFile(kEth0File));
    EXPECT_EQ("", Transact("NETW:INT1:CONF DHCP"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("DHCP;STATic\n", Transact("NETW:INT1:CONF:MODE?;:NETW:INT2:CONF:MODE?"));
    // Two successful commands make two complete applies. The second resets eth1 alone, so eth0
    // must no longer be pending once its own apply has run.
    EXPECT_EQ(kApplyStart + ResetLines("eth0") + kApplyEnd + kApplyStart + ResetLines("eth1") + kApplyEnd, Commands());
}

TEST_F(NetworkHandlersTest, AnInterfaceNeverWrittenReadsItsDefaults)
{
    EXPECT_EQ("STATic;\"0.0.0.0\";\"0.0.0.0\";\"0.0.0.0\"\n", Transact("NETW:INT2:CONF:MODE?;:NETW:INT2:CONF:IP?;:NETW:INT2:CONF:SUBN?;:NETW:INT2:CONF:GAT?"));
}

// Every refused CONFigure writes nothing, runs nothing, and the next command of the
// line still runs.
TEST_F(NetworkHandlersTest, RefusedConfigurationsChangeNothing)
{
    // A valid earlier configuration, different from the addresses tried below. Comparing the file
    // with this text shows a partial write as well as a full one.
    const std::string before = "[Match]\nName=eth1\n\n[Network]\nAddress=10.1.2.3/16\n";
    WriteNetworkFile("eth1", before);
    const std::string invalidGateway = "4000,\"Invalid gateway\"";
    const std::string invalidIpSubnet = "4000,\"Invalid IP/subnet\"";
    const std::string invalidMask = "4000,\"Invalid subnet mask (cannot be converted into suffix)\"";
    const struct
    {
        const char* arguments;
        std::string error;
    } cases[] = {
        {"STA,'1.2.3.4/24','1.2.3.1'", ErrorInvalidKeyword},
        {"DHCP,'1.2.3.4/24'", ErrorTooManyArguments},
        {"STAT,'1.2.3.4/24'", "1003,\"SCPI syntax error: argument missing\""},
        {"STAT,'1.2.3.4/24','1.2.3.1 '", invalidGateway},
        {"STAT,'1.2.3.4/24','1.2.3.1;reboot'", invalidGateway},
        {"STAT,'1.2.3.4/24',''", invalidGateway},
        {"STAT,'bad','1.2.3.1x'", invalidGateway},
        {"STAT,'1.2.3.4/24','1..2'", invalidGateway},
        {"STAT,'1.2.3.4/24','999.1.1.1'", invalidGateway},
        {"STAT,'1.2.3.4/24','[Network]'", invalidGateway},
        {"STAT,'1.2.3.4','1.2.3.1'", invalidIpSubnet},
        {"STAT,'999.1.1.1/24','1.2.3.1'", invalidIpSubnet},
        {"STAT,'1.2.3.4/33','1.2.3.1'", invalidIpSubnet},
        {"STAT,'1.2.3.4/08','1.2.3.1'", invalidIpSubnet},
        {"STAT,'01.2.3.4/24','1.2.3.1'", invalidIpSubnet},
        {"STAT,'1.2.3.4','255.255.255.0 ','1.2.3.1'", "4000,\"Invalid subnet mask\""},
        {"STAT,'a.b','255.255.255.0','1.2.3.1'", "4000,\"Invalid IP\""},
        {"STAT,'1.2.3.4','255.0.255.0','1.2.3.1'", invalidMask},
        {"STAT,'1.2.3.4','256.0.0.0','1.2.3.1'", invalidMask},
    };
    for (const auto& c : cases)
    {
        // The count query rides in the same message, so the answer 1 proves both that the line
        // went on after the refusal and that exactly one error was queued.
        EXPECT_EQ("1\n", Transact(std::string("NETW:INT1:CONF ") + c.arguments + ";:SYST:ERR:COUN?")) << c.arguments;
        // Errors() also empties the queue. Without that, the count in the next round would be 2.
        EXPECT_EQ(Strings {c.error}, Errors()) << c.arguments;
        EXPECT_EQ(before, ReadWorldFile(kEth1File)) << c.arguments;
        EXPECT_EQ("", Commands()) << c.arguments;
    }
}

TEST_F(NetworkHandlersTest, LineEndsInsideTheTextsWriteNothing)
{
    // A raw line end inside a quoted text would add a line of its own, such as Address= or DNS=,
    // if it reached the network file.
    for (const char* arguments : {"STAT,'1.2.3.4/24\nAddress=6.6.6.6/8','1.2.3.1'",
                                  "STAT,'1.2.3.4/24','1.2.3.1\r\nDNS=6.6.6.6'"})
    {
        Transact(std::string("NETW:INT1:CONF ") + arguments);
        // The errors are fetched and dropped, which leaves their number and wording open here. The
        // test holds only the missing file and the empty command record.
        Errors();
        EXPECT_FALSE(std::filesystem::exists(WorldPath(kEth1File))) << arguments;
        EXPECT_EQ("", Commands()) << arguments;
        EXPECT_EQ("STATic\n", Transact("NETW:INT1:CONF:MODE?"));
    }
}

TEST_F(NetworkHandlersTest, InterfaceNumberErrorsComeAfterTheAddressTests)
{
    const std::string invalidInterface = "4000,\"Invalid network interface number\"";
    // The second command has both a bad gateway and a bad interface number, and only the gateway
    // is reported. The first and third have nothing wrong but the number, so they get as far as
    // that test.
    Transact("NETW:INT3:CONF DHCP;:NETW:INT3:CONF STAT,'1.2.3.4/24','';:NETW:INT0:CONF STAT,'1.2.3.4/24','1.2.3.1'");
    EXPECT_EQ((Strings {invalidInterface, "4000,\"Invalid gateway\"", invalidInterface}), Errors());
    // A missing number is a different error from a number out of range, and the queries refuse
    // interface 3 just as CONFigure does.
    Transact("NETW:INT:CONF DHCP;:NETW:INT3:CONF:MODE?;:NETW:INT3:IP?");
    EXPECT_EQ((Strings {ErrorSuffixMissing, invalidInterface, invalidInterface}), Errors());
    EXPECT_FALSE(std::filesystem::exists(WorldPath(kEth0File)));
    EXPECT_FALSE(std::filesystem::exists(WorldPath(kEth1File)));
    EXPECT_EQ("", Commands());
}

TEST_F(NetworkHandlersTest, AFileThatCannotBeWrittenIsReportedAndNothingIsApplied)
{
    // A directory at the file's name keeps it from being replaced.
    std::filesystem::create_directories(WorldPath(kEth0File));
    Transact("NETW:INT2:CONF DHCP");
    EXPECT_EQ(Strings {"5000,\"Cannot write to file\""}, Errors());
    // The file is written before anything is applied, so a failed write must leave the services
    // and the interface alone.
    EXPECT_EQ("", Commands());
    // This form of remove throws if the directory is not empty, so a file left inside it would
    // fail the test too.
    std::filesystem::remove(WorldPath(kEth0File));
}

TEST_F(NetworkHandlersTest, ResetShowsLanResetAndAppliesTheFactoryDefaults)
{
    // Starts eth1 away from the factory address, so the answers below can come only from the
    // reset.
    WriteNetworkFile("eth1", "[Match]\nName=eth1\n\n[Network]\nAddress=10.1.2.3/16\n");
    EXPECT_EQ("", Transact("NETW:RES"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(Padded("LAN Reset"), PanelLine(1));
    EXPECT_EQ("STATic;\"192.168.5.100\";\"255.255.255.0\";\"0.0.0.0\";DHCP\n",
              Transact("NETW:INT1:CONF:MODE?;:NETW:INT1:CONF:IP?;:NETW:INT1:CONF:SUBN?;:NETW:INT1:CONF:GAT?;"
                       ":NETW:INT2:CONF:MODE?"));
    // Both interfaces are pending in the same apply, eth1 first, so the services stop and restart
    // once for the pair.
    EXPECT_EQ(kApplyStart + ResetLines("eth1") + ResetLines("eth0") + kApplyEnd, Commands());
}

TEST_F(NetworkHandlersTest, LiveAddressesAnswerZeroForAnInterfaceThatIsDownAndAskInterfaceTwoFirst)
{
    // eth1 holds its default static address, eth0 asks DHCP and has none yet.
    EXPECT_EQ("\"192.168.5.100\";\"0.0.0.0\";\"192.168.5.100\"\n", Transact("NETW:INT1:IP?;:NETW:INT2:IP?;:NETW:IP?"));
    // NETW:IP? without a number fell back to interface 1 while eth0 had no address. As soon as
    // eth0 has one, its address is preferred.
    SetInterface("eth0", {{"dhcpAddress", "10.9.8.7"}});
    EXPECT_EQ("\"10.9.8.7\"\n", Transact("NETW:IP?"));
    SetInterface("eth1", {{"running", false}});
    SetInterface("eth0", {{"up", false}});
    EXPECT_EQ("\"0.0.0.0\";\"0.0.0.0\";\"0.0.0.0\"\n", Transact("NETW:INT1:IP?;:NETW:INT2:IP?;:NETW:IP?"));
    Transact("NETW:IP? 1;:NETW:INT1:IP? 2");
    EXPECT_EQ((Strings {ErrorTooManyArguments, ErrorTooManyArguments}), Errors());
}

} // namespace
} // namespace Ksm7100Test
