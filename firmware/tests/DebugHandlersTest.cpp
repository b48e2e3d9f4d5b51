// The DEBug commands through the real engine on the simulated instrument: the CRC
// switch, the bit-error counter, the PLL programmed directly, the system clock, the
// connection count, the SCPI data path, the dispatcher's pause and the USB stick's file
// with what may stand at its name.
#include "hardware/CentralFpga.h"
#include "board/ErrorCounter.h"
#include "board/FpgaBoard.h"
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "HandlerGroupBench.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "simulation/SimulatedCentralFpga.h"
#include "simulation/SimulatedClockModule.h"
#include "simulation/SimulatedPlatform.h"
#include "UniqueIdRegistry.h"

#include <boost/signals2/connection.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedPlatform;

// Counts the clock module's clock-changed signals while it lives.
class CountingClockChanges
{
public:
    explicit CountingClockChanges(ClockModuleHw& hardware)
        : m_Connection(hardware.RegisterClockChangedHandler(1, [this] { ++m_Count; }))
    {
    }
    int Count() const { return m_Count; }

private:
    int m_Count = 0;
    boost::signals2::scoped_connection m_Connection;
};

class DebugHandlersTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        context.clockHandlers = clock;
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwDebugHandlers>(context)};
    }

    static VeltraneSimulation::SimulatedCentralFpga& Fpga() { return SimulatedPlatform::Current()->Hardware().Fpga(); }
    static const VeltraneSimulation::SimulatedHmc1033& Pll() { return Fpga().ClockModule()->Pll(); }
};

TEST_F(DebugHandlersTest, TheCrcSwitchReallyStopsTheCheckUntilReset)
{
    Describe({{"faults", {{"crcCorruption", true}}}});
    const auto transmit = [this] {
        std::vector<uint32_t> block {(0u << 8) | 5u, 1u, 0x11111111u, 0x22222222u};
        m_Instrument->GetFpgaBoard()->GetCentralFpga()->TransmitWithCrc(block.data(), 4, 1);
    };
    EXPECT_EQ("1\n", Transact("DEB:CRCC?"));
    EXPECT_ANY_THROW(transmit());
    EXPECT_EQ("0\n", Transact("DEBug:CRCCecks OFF;CRCCecks?"));
    EXPECT_NO_THROW(transmit());
    Transact("DEB:CRCC ON");
    EXPECT_ANY_THROW(transmit());
    Transact("DEB:CRCC OFF;*RST");
    EXPECT_EQ("1\n", Transact("DEB:CRCC?"));
    Transact("DEB:CRCC 1,2");
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_EQ("1\n", Transact("DEB:CRCC?"));
}

TEST_F(DebugHandlersTest, TheErrorCounterSynchronisesOnAReceivedPatternAndCounts)
{
    EXPECT_EQ("0;0;0;0\n", Transact("DEB:ERR:ENAB?;:DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?;:DEB:ERR:COUN:RESY?"));
    // Disabled: synchronising returns at once.
    EXPECT_EQ("", Transact("DEB:ERR:SYNC:NOW"));
    Describe({{"errorCounter", {{"receiving", true}}}});
    EXPECT_EQ("1;1\n", Transact("DEB:ERR:ENAB ON;:DEB:ERR:ENAB?;:DEB:ERR:SYNC:BUSY?"));
    EXPECT_EQ("0\n", Transact("DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?"));
    EXPECT_EQ(Strings {}, Errors());
    const auto phase = Fpga().Board().ErrorCounter().Phase();
    EXPECT_GE(phase % 8, 5u); // inside the error-free window
    m_Instrument->GetErrorCounter()->Update();
    Advance(std::chrono::milliseconds(10));
    m_Instrument->GetErrorCounter()->Update();
    const std::string counts = Transact("DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?");
    EXPECT_NE('0', counts.front()) << counts;
    EXPECT_EQ(";0\n", counts.substr(counts.find(';'))) << counts;
    EXPECT_EQ("0;0\n", Transact("DEB:ERR:ENAB OFF;:DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?"));
}

TEST_F(DebugHandlersTest, SynchronisingACounterThatNeverLocksEndsAfterItsTimeAndSucceeds)
{
    Describe({{"errorCounter", {{"receiving", true}, {"neverLocks", true}}}});
    Transact("DEB:ERR:ENAB ON");
    const auto start = m_TestClock.Now();
    EXPECT_EQ("1\n", Transact("DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?"));
    EXPECT_EQ(Strings {}, Errors());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(m_TestClock.Now() - start).count();
    EXPECT_GE(waited, 2500);
    EXPECT_LT(waited, 2600);
}

class DebugWithoutClockTest : public DebugHandlersTest
{
protected:
    void Configure() override { Describe({{"clockModule", nullptr}}); }
};

TEST_F(DebugWithoutClockTest, AFailingClockCheckRefusesTheCountersChangesButNotTheirQueries)
{
    const std::string clockFails = "3000,\"Clock is not running properly (No clock module found)\"";
    EXPECT_EQ("0;0;0\n", Transact("DEB:ERR:ENAB ON;:DEB:ERR:ENAB?;:DEB:ERR:COUN:ERR?;:DEB:ERR:COUN:RES;"
                                   ":DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?;:DEB:ERR:COUN:BITS?"));
    EXPECT_EQ((Strings {clockFails, clockFails, clockFails, clockFails}), Errors());
    Transact("DEB:PLL:MOD FIRS;:DEB:PLL:INT 10MHz,1,200,20");
    EXPECT_EQ((Strings {"4000,\"No clock module found\"", "4000,\"No clock module found\""}), Errors());
}

TEST_F(DebugHandlersTest, ThePllIsProgrammedFromExplicitFactors)
{
    CountingClockChanges counting(*m_Instrument->GetClockModule()->GetHardware());
    // Fraction 0 programs integer mode.
    EXPECT_EQ("", Transact("DEB:PLL:FRAC 10000000Hz,1,200,0,20,0"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_FALSE(Pll().IsFractional());
    EXPECT_EQ(1u, Pll().ReferenceDivider());
    EXPECT_EQ(200u, Pll().FeedbackDivider());
    EXPECT_EQ(20u, Pll().OutputDivider());
    EXPECT_TRUE(Fpga().ClockModule()->IsPllLocked());
    EXPECT_EQ(2u, (Pll().Register(6) >> 2) & 3); // the modulator mode after start
    EXPECT_EQ(1, counting.Count());

    // The modulator mode is used by the next programming, in the keywords' order 0, 1, 3, 2.
    const struct
    {
        const char* keyword;
        unsigned mode;
    } modes[] = {{"FIRS", 0}, {"secondorder", 1}, {"INB", 3}, {"OUTofbandnoiseoptimization", 2}};
    for (const auto& m : modes)
    {
        Transact(std::string("DEB:PLL:MOD ") + m.keyword + ";:DEB:PLL:FRAC 10MHz,1,200,5,20,1000");
        EXPECT_EQ(Strings {}, Errors()) << m.keyword;
        EXPECT_TRUE(Pll().IsFractional());
        EXPECT_EQ(5u, Pll().Fraction());
        EXPECT_EQ(m.mode, (Pll().Register(6) >> 2) & 3) << m.keyword;
    }
    Transact("DEB:PLL:MOD INB;:DEB:PLL:MOD ZERO;:DEB:PLL:INT 10MHz,1,180,18");
    EXPECT_EQ(Strings {ErrorInvalidKeyword}, Errors());
    EXPECT_EQ(3u, (Pll().Register(6) >> 2) & 3);
    EXPECT_EQ(180u, Pll().FeedbackDivider());
}

TEST_F(DebugHandlersTest, PllParametersOutsideTheirRangesAndALockFailureAreReported)
{
    const std::string invalidSynthesizer = "7000,\"Calculated PLL synthesizer parameters are invalid\"";
    Transact("DEB:PLL:INT 10000000Hz,0,100,2;:DEB:PLL:CHAR 1,0;:DEB:PLL:CHAR 2e-3,0");
    EXPECT_EQ((Strings {invalidSynthesizer, "7000,\"Calculated PLL charge pump parameters are invalid\""}), Errors());
    const unsigned code = Pll().ChargePumpCurrentCode();
    EXPECT_NE(0u, code);
    Transact("DEB:PLL:LOCK 4,2,1;:DEB:PLL:INT 10MHz,1,200");
    EXPECT_EQ(Strings {"1003,\"SCPI syntax error: argument missing\""}, Errors());

    // A PLL that does not lock: reported, and the dependent parts still hear the change.
    Describe({{"clockModule", {{"faults", {{"pllNeverLocks", true}}}}}});
    CountingClockChanges counting(*m_Instrument->GetClockModule()->GetHardware());
    // The lock wait polls the PLL for 2500 ms of the test clock: a millisecond a reading.
    m_TestClock.SetStep(std::chrono::milliseconds(1));
    Transact("DEB:PLL:INT 10MHz,1,200,20");
    const Strings errors = Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors.front().find(",\"PLL does not lock\"")) << errors.front();
    EXPECT_EQ(1, counting.Count());
}

TEST_F(DebugHandlersTest, KillingTheSystemClockLeavesRegisterTwoSetUntilTheNextClockChange)
{
    EXPECT_EQ("", Transact("DEB:SYSC:KILL"));
    EXPECT_EQ(1u, Fpga().WrittenRegister(2));
    Transact("CLOC:FREQ 50e6");
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(0u, Fpga().WrittenRegister(2));
}

TEST_F(DebugHandlersTest, ConnectionsAreCountedAndKillingWithoutAListenerChangesNothing)
{
    const std::string before = Transact("DEB:CONN:COUN?");
    const int other = VeltraneInstrument::UniqueIdRegistry::GetInstance().Allocate();
    EXPECT_EQ(std::to_string(std::stoi(before) + 1) + "\n", Transact("DEB:CONN:COUN?"));
    VeltraneInstrument::UniqueIdRegistry::GetInstance().Release(other);
    EXPECT_EQ(before, Transact("DEB:CONN:KILL;KILL;:DEB:CONN:COUN?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(DebugHandlersTest, StoppingTheFirmwareWithoutAShellIsReported)
{
    Describe({{"faults", {{"shellFails", true}}}});
    const std::size_t logStart = ReadWorldFile("commands.log").size();
    Transact("DEB:FIRM:STOP;:DEB:FIRM:REST;:DEB:FIRM:STOP 1");
    const std::string noPipe = "8000,\"Could not open pipe for shell command\"";
    EXPECT_EQ((Strings {noPipe, noPipe, ErrorTooManyArguments}), Errors());
    EXPECT_EQ("", CommandsSince(logStart));
}

TEST_F(DebugHandlersTest, TransferCountsReceivedBlocksAndTransmitsBlocksOfA)
{
    EXPECT_EQ("5\n", Transact("DEB:TRAN:REC? #15hello"));
    // Separators and line feeds inside a block are data.
    EXPECT_EQ("7;1\n", Transact("DEB:TRAN:REC? #17a;\n#b\nc;:DEB:TRAN:REC? #11;"));
    // A long block reaches the handler in several pieces.
    const std::string large(20000, 'x');
    EXPECT_EQ("20000\n", Transact("DEB:TRAN:REC? #520000" + large));
    EXPECT_EQ("#10\n", Transact("DEB:TRAN:TRAN? 0"));
    EXPECT_EQ("#41000" + std::string(1000, 'a') + "\n", Transact("DEB:TRAN:TRAN? 1000"));
    EXPECT_EQ("#3512" + std::string(512, 'a') + ";2\n", Transact("DEB:TRAN:TRAN? 512;:DEB:TRAN:REC? #12ab"));
    Transact("DEB:TRAN:REC? 5;:DEB:TRAN:TRAN?");
    EXPECT_EQ((Strings {"1002,\"SCPI syntax error: invalid argument type\"", "1003,\"SCPI syntax error: argument missing\""}),
              Errors());
}

TEST_F(DebugHandlersTest, SleepAnswersItsMilliseconds)
{
    EXPECT_EQ("", Transact("DEB:SLE 1"));
    EXPECT_EQ("20\n", Transact("DEB:SLE? 20"));
    Transact("DEB:SLE -1");
    EXPECT_EQ(1u, Errors().size());
}

class DebugUsbTest : public DebugHandlersTest
{
protected:
    void SetUp() override
    {
        DebugHandlersTest::SetUp();
        std::filesystem::remove_all(WorldPath("media/usb"));
        std::filesystem::remove(WorldPath("control/usb-stick"));
    }
    void TearDown() override
    {
        std::filesystem::remove_all(WorldPath("media/usb"));
        std::filesystem::remove(WorldPath("control/usb-stick"));
        DebugHandlersTest::TearDown();
    }
    static void PlugStick()
    {
        std::ofstream(WorldPath("control/usb-stick")).close();
        std::filesystem::create_directories(WorldPath("media/usb"));
    }
    static std::string File() { return WorldPath("media/usb/debugfile"); }
};

const std::string kNoStick = "3000,\"No USB thumb drive connected\"";

TEST_F(DebugUsbTest, TheFileIsWrittenAndReadByteForByteOnlyWithAStick)
{
    Transact("DEB:USB:WRIT 'abc';:DEB:USB:READ?");
    EXPECT_EQ((Strings {kNoStick, kNoStick}), Errors());
    EXPECT_EQ("0\n", Transact("DEB:USB:AVA?"));
    PlugStick();
    // A stick without the file: not available, and it reads as the empty text.
    EXPECT_EQ("0;\"\"\n", Transact("DEB:USB:AVA?;:DEB:USB:READ?"));
    EXPECT_EQ("1;\"abc\"\n", Transact("DEB:USB:WRIT 'abc';:DEB:USB:AVA?;:DEB:USB:READ?"));
    EXPECT_EQ("abc", ReadWorldFile("media/usb/debugfile"));
    // A shorter text replaces it whole; quotes inside it are doubled in the answer.
    EXPECT_EQ("\"say \"\"hi\"\"\"\n", Transact("DEB:USB:WRIT 'say \"hi\"';:DEB:USB:READ?"));
    EXPECT_EQ("say \"hi\"", ReadWorldFile("media/usb/debugfile"));
    // The stick is looked for again by every command.
    std::filesystem::remove(WorldPath("control/usb-stick"));
    Transact("DEB:USB:WRIT 'new'");
    EXPECT_EQ(Strings {kNoStick}, Errors());
    EXPECT_EQ("say \"hi\"", ReadWorldFile("media/usb/debugfile"));
    EXPECT_EQ(Strings {}, Errors());
}

// Whatever else stands at the file's name is neither followed, nor waited for, nor
// written: the command fails, the connection goes on.
TEST_F(DebugUsbTest, ALinkAFifoOrAFolderAtTheFileIsRefused)
{
    PlugStick();
    const std::string outside = WorldPath("outside-target");
    std::ofstream(outside) << "keep";
    const std::string cannotWrite = "5000,\"Cannot write to file\"";
    const std::string cannotRead = "5000,\"Cannot read file\"";
    const struct
    {
        const char* name;
        void (*plant)(const std::string& file, const std::string& outside);
    } cases[] = {
        {"link", [](const std::string& file, const std::string& target) { std::filesystem::create_symlink(target, file); }},
        {"dangling link",
         [](const std::string& file, const std::string& target) {
             std::filesystem::create_symlink(target + "-missing", file);
         }},
        {"fifo", [](const std::string& file, const std::string&) { ::mkfifo(file.c_str(), 0644); }},
        {"folder", [](const std::string& file, const std::string&) { std::filesystem::create_directory(file); }},
    };
    for (const auto& c : cases)
    {
        c.plant(File(), outside);
        EXPECT_EQ("0\n", Transact("DEB:USB:AVA?;:DEB:USB:WRIT 'x';:DEB:USB:READ?")) << c.name;
        EXPECT_EQ((Strings {cannotWrite, cannotRead}), Errors()) << c.name;
        EXPECT_EQ("keep", ReadWorldFile("outside-target")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside + "-missing")) << c.name;
        std::filesystem::remove_all(File());
    }
    std::filesystem::remove(outside);
}

TEST_F(DebugUsbTest, AFileAboveTheBoundIsRefusedBeforeItIsRead)
{
    PlugStick();
    std::ofstream(File()).close();
    std::filesystem::resize_file(File(), Ksm7100FwDebugHandlers::kUsbFileMaxBytes + 1);
    EXPECT_EQ("1\n", Transact("DEB:USB:READ?;:DEB:USB:AVA?"));
    EXPECT_EQ(Strings {"5000,\"File is too large to be read\""}, Errors());
}

} // namespace
} // namespace Ksm7100Test
