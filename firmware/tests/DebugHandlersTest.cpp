// The DEBug commands through the real engine on the simulated instrument: the CRC
// switch, the bit-error counter and its source, the PLL programmed directly, the system
// clock, the connection count, the SCPI data path, the benchmarks, the dispatcher's
// pause, the USB stick's file with what may stand at its name, and the LEDs, data paths
// and debug settings of the modules on the default instrument (generators in slots 0
// and 1, trigger module in slot 3, relay module in slot 4, solid-state switch in 5).
#include "common/UniqueIdRegistry.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwDebugHandlers.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/board/ErrorCounter.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/capture/PatternRecorder.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/clock/ClockModuleHw.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/relay/RelayModuleSwitch.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "ksm7100lib/trigger/TriggerOutput.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedClockModule.h"
#include "platform/simulation/SimulatedGeneratorCpld.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedRelayModule.h"
#include "platform/simulation/SimulatedTriggerModule.h"
#include "platform/simulation/SimulationDescription.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cmath>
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
    // The handler captures this, so the object must stay where it was built while connected; the
    // scoped connection drops the handler when the object goes, before a later signal could reach
    // a dead counter.
    explicit CountingClockChanges(ClockModuleHw& hardware)
        : m_Connection(hardware.RegisterClockChangedHandler(1, [this] { ++m_Count; }))
    {
    }
    int Count() const { return m_Count; }

private:
    // Declared before the connection on purpose: members are built in this order and destroyed in
    // reverse, so the count exists for as long as the handler can be called.
    int m_Count = 0;
    boost::signals2::scoped_connection m_Connection;
};

class DebugHandlersTest : public HandlerGroupBench
{
protected:
    // The clock and common groups stand beside the debug group because the tests also send
    // CLOC:FREQ and *RST and watch their effect on debug settings.
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwDebugHandlers>(context)};
    }

    // Looked up through the current platform at each call, so no reference to the simulated FPGA
    // is kept in the fixture.
    static VeltraneSimulation::SimulatedCentralFpga& Fpga() { return SimulatedPlatform::Current()->Hardware().Fpga(); }
    static const VeltraneSimulation::SimulatedHmc1033& Pll() { return Fpga().ClockModule()->Pll(); }
};

TEST_F(DebugHandlersTest, TheCrcSwitchReallyStopsTheCheckUntilReset)
{
    Describe({{"faults", {{"crcCorruption", true}}}});
    // Goes past the command layer straight to the FPGA: with corruption simulated, the transfer
    // throws while the check is on and passes while it is off. That shows the switch's real
    // effect, which its query alone could not.
    const auto transmit = [this] {
        std::vector<uint32_t> block {(0u << 8) | 5u, 1u, 0x11111111u, 0x22222222u};
        m_Instrument->Get<FpgaBoard>()->GetCentralFpga()->TransmitWithCrc(block.data(), 4, 1);
    };
    EXPECT_EQ("1\n", Transact("DEB:CRCC?"));
    EXPECT_ANY_THROW(transmit());
    // A header after a semicolon without a leading colon continues at the same level, so the
    // second CRCCecks? is still DEBug's. The setting itself answers nothing, which leaves a single
    // value in the reply.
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
    // Answers of one message are joined by semicolons and end in one line feed. The leading colon
    // of the later headers restarts them at the root, as they would otherwise be looked for below
    // DEB:ERR.
    EXPECT_EQ("0;0;0;0\n", Transact("DEB:ERR:ENAB?;:DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?;:DEB:ERR:COUN:RESY?"));
    // Disabled: synchronising returns at once.
    EXPECT_EQ("", Transact("DEB:ERR:SYNC:NOW"));
    Describe({{"errorCounter", {{"receiving", true}}}});
    // ENAB ON answers nothing, so the two values are the enabled state and the busy flag: a
    // counter just enabled is not yet synchronised.
    EXPECT_EQ("1;1\n", Transact("DEB:ERR:ENAB ON;:DEB:ERR:ENAB?;:DEB:ERR:SYNC:BUSY?"));
    // NOW blocks until the counter has locked; the busy query behind it in the same message
    // therefore already sees 0.
    EXPECT_EQ("0\n", Transact("DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?"));
    EXPECT_EQ(Strings {}, Errors());
    const auto phase = Fpga().Board().ErrorCounter().Phase();
    // The phase repeats every 8 steps, and remainders 5 to 7 pass: 13 gives 13 % 8 = 5 and is
    // accepted, 12 gives 4 and is not.
    EXPECT_GE(phase % 8, 5u); // inside the error-free window
    // Updates are called by hand on both sides of a 10 ms step of the test clock, so bits have
    // time to arrive between two readings without a real wait.
    m_Instrument->Get<ErrorCounter>()->Update();
    Advance(std::chrono::milliseconds(10));
    m_Instrument->Get<ErrorCounter>()->Update();
    const std::string counts = Transact("DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?");
    // A decimal count has no leading zeros, so a first character other than 0 means that some bits
    // were counted. The exact number is left open.
    EXPECT_NE('0', counts.front()) << counts;
    // From the semicolon on, the reply must be exactly the error count: "1234;0\n" is cut to
    // ";0\n".
    EXPECT_EQ(";0\n", counts.substr(counts.find(';'))) << counts;
    // Switching the counter off also clears what it has counted.
    EXPECT_EQ("0;0\n", Transact("DEB:ERR:ENAB OFF;:DEB:ERR:COUN:BITS?;:DEB:ERR:COUN:ERR?"));
}

TEST_F(DebugHandlersTest, SynchronisingACounterThatNeverLocksEndsAfterItsTimeAndSucceeds)
{
    Describe({{"errorCounter", {{"receiving", true}, {"neverLocks", true}}}});
    Transact("DEB:ERR:ENAB ON");
    // Time is taken from the test clock, which the wait for the lock moves on; the test itself
    // need not last 2.5 seconds.
    const auto start = m_TestClock.Now();
    // Giving up raises no error. A caller learns of it from the busy flag, which is still 1.
    EXPECT_EQ("1\n", Transact("DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?"));
    EXPECT_EQ(Strings {}, Errors());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(m_TestClock.Now() - start).count();
    EXPECT_GE(waited, 2500);
    // The upper bound leaves less than 100 ms for the last polling step beyond the 2500 ms limit.
    EXPECT_LT(waited, 2600);
}

class DebugWithoutClockTest : public DebugHandlersTest
{
protected:
    // The null pointer becomes a JSON null, which here describes an instrument with no clock
    // module.
    void Configure() override { Describe({{"clockModule", nullptr}}); }
};

TEST_F(DebugWithoutClockTest, AFailingClockCheckRefusesTheCountersChangesButNotTheirQueries)
{
    const std::string clockFails = "3000,\"Clock is not running properly (No clock module found)\"";
    // Seven commands give three answers and four errors. ENAB ON, RES and SYNC:NOW are refused,
    // and so is one of the four queries; the message carries on after each refusal.
    EXPECT_EQ("0;0;0\n", Transact("DEB:ERR:ENAB ON;:DEB:ERR:ENAB?;:DEB:ERR:COUN:ERR?;:DEB:ERR:COUN:RES;"
                                   ":DEB:ERR:SYNC:NOW;:DEB:ERR:SYNC:BUSY?;:DEB:ERR:COUN:BITS?"));
    EXPECT_EQ((Strings {clockFails, clockFails, clockFails, clockFails}), Errors());
    // The PLL commands need the module itself and report its absence with code 4000, where the
    // counter's clock check above wraps the same text in code 3000.
    Transact("DEB:PLL:MOD FIRS;:DEB:PLL:INT 10MHz,1,200,20");
    EXPECT_EQ((Strings {"4000,\"No clock module found\"", "4000,\"No clock module found\""}), Errors());
}

TEST_F(DebugHandlersTest, ThePllIsProgrammedFromExplicitFactors)
{
    // Connected before the first programming, so that its signal is counted.
    CountingClockChanges counting(*m_Instrument->Get<ClockModule>()->GetHardware());
    // Fraction 0 programs integer mode.
    EXPECT_EQ("", Transact("DEB:PLL:FRAC 10000000Hz,1,200,0,20,0"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_FALSE(Pll().IsFractional());
    // The arguments are the reference frequency, reference divider, feedback divider, fraction and
    // output divider, then one more for the fraction. Here 10 MHz / 1 x 200 / 20 gives 100 MHz.
    EXPECT_EQ(1u, Pll().ReferenceDivider());
    EXPECT_EQ(200u, Pll().FeedbackDivider());
    EXPECT_EQ(20u, Pll().OutputDivider());
    EXPECT_TRUE(Fpga().ClockModule()->IsPllLocked());
    // The mode sits in bits 2 and 3 of register 6, hence the shift by 2 and the mask 3. No MOD
    // command has been sent yet, so 2 is the starting value.
    EXPECT_EQ(2u, (Pll().Register(6) >> 2) & 3); // the modulator mode after start
    // One signal for the whole programming, although several PLL values changed.
    EXPECT_EQ(1, counting.Count());

    // The modulator mode is used by the next programming, in the keywords' order 0, 1, 3, 2.
    const struct
    {
        // The spellings mix short and long forms and both cases, since keywords are matched in
        // either form without regard to case.
        const char* keyword;
        unsigned mode;
    } modes[] = {{"FIRS", 0}, {"secondorder", 1}, {"INB", 3}, {"OUTofbandnoiseoptimization", 2}};
    for (const auto& m : modes)
    {
        // MOD and FRAC travel in one message, so FRAC must already see the mode set just before
        // it.
        Transact(std::string("DEB:PLL:MOD ") + m.keyword + ";:DEB:PLL:FRAC 10MHz,1,200,5,20,1000");
        EXPECT_EQ(Strings {}, Errors()) << m.keyword;
        EXPECT_TRUE(Pll().IsFractional());
        EXPECT_EQ(5u, Pll().Fraction());
        EXPECT_EQ(m.mode, (Pll().Register(6) >> 2) & 3) << m.keyword;
    }
    Transact("DEB:PLL:MOD INB;:DEB:PLL:MOD ZERO;:DEB:PLL:INT 10MHz,1,180,18");
    EXPECT_EQ(Strings {ErrorInvalidKeyword}, Errors());
    // The loop ended with mode 2, so 3 proves both that INB was taken and that the refused ZERO
    // did not disturb it. The INT command after the error still ran, as the feedback divider of
    // 180 shows.
    EXPECT_EQ(3u, (Pll().Register(6) >> 2) & 3);
    EXPECT_EQ(180u, Pll().FeedbackDivider());
}

TEST_F(DebugHandlersTest, PllParametersOutsideTheirRangesAndALockFailureAreReported)
{
    const std::string invalidSynthesizer = "7000,\"Calculated PLL synthesizer parameters are invalid\"";
    // Three commands, two errors: the reference divider 0 and the charge pump value 1 are out of
    // range, while 2e-3 is accepted.
    Transact("DEB:PLL:INT 10000000Hz,0,100,2;:DEB:PLL:CHAR 1,0;:DEB:PLL:CHAR 2e-3,0");
    EXPECT_EQ((Strings {invalidSynthesizer, "7000,\"Calculated PLL charge pump parameters are invalid\""}), Errors());
    const unsigned code = Pll().ChargePumpCurrentCode();
    // A code other than 0 shows that the accepted charge pump setting reached the PLL after the
    // two refusals.
    EXPECT_NE(0u, code);
    // LOCK is accepted. INT stops at three of its four arguments, which is the single error
    // expected.
    Transact("DEB:PLL:LOCK 4,2,1;:DEB:PLL:INT 10MHz,1,200");
    EXPECT_EQ(Strings {"1003,\"SCPI syntax error: argument missing\""}, Errors());

    // A PLL that does not lock: reported, and the dependent parts still hear the change.
    Describe({{"clockModule", {{"faults", {{"pllNeverLocks", true}}}}}});
    // Connected after the new description is in force, so a signal raised by that change could not
    // be mistaken for the one under test.
    CountingClockChanges counting(*m_Instrument->Get<ClockModule>()->GetHardware());
    // The lock wait polls the PLL for 2500 ms of the test clock: a millisecond a reading.
    m_TestClock.SetStep(std::chrono::milliseconds(1));
    Transact("DEB:PLL:INT 10MHz,1,200,20");
    const Strings errors = Errors();
    // An assertion that ends the test, because front() on an empty list would be undefined.
    ASSERT_EQ(1u, errors.size());
    // The search text starts at the comma, so the message is fixed but the error code before it is
    // not.
    EXPECT_NE(std::string::npos, errors.front().find(",\"PLL does not lock\"")) << errors.front();
    EXPECT_EQ(1, counting.Count());
}

TEST_F(DebugHandlersTest, KillingTheSystemClockLeavesRegisterTwoSetUntilTheNextClockChange)
{
    // KILL sets register 2 and raises no error. Nothing resets it until the CLOC:FREQ below
    // programs the clock and writes 0 there.
    EXPECT_EQ("", Transact("DEB:SYSC:KILL"));
    EXPECT_EQ(1u, Fpga().WrittenRegister(2));
    Transact("CLOC:FREQ 50e6");
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(0u, Fpga().WrittenRegister(2));
}

TEST_F(DebugHandlersTest, ConnectionsAreCountedAndKillingWithoutAListenerChangesNothing)
{
    // The starting count is read, not assumed, since the test bench may hold connections of its
    // own; the later checks are relative to it.
    const std::string before = Transact("DEB:CONN:COUN?");
    // A connection counts by its allocated id, so taking one from the registry is enough to act as
    // a second client.
    const int other = VeltraneInstrument::UniqueIdRegistry::GetInstance().Allocate();
    // stoi stops at the line feed that ends the reply, so "1\n" becomes 1 and the expected text is
    // "2\n".
    EXPECT_EQ(std::to_string(std::stoi(before) + 1) + "\n", Transact("DEB:CONN:COUN?"));
    // The registry is a singleton that outlives the test, so an id not given back would raise the
    // counts of later tests.
    VeltraneInstrument::UniqueIdRegistry::GetInstance().Release(other);
    // The second KILL follows without a colon and stays below DEB:CONN. Two kills in a row leave
    // the count at its starting value.
    EXPECT_EQ(before, Transact("DEB:CONN:KILL;KILL;:DEB:CONN:COUN?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(DebugHandlersTest, StoppingTheFirmwareWithoutAShellIsReported)
{
    Describe({{"faults", {{"shellFails", true}}}});
    // The log's length is noted first, so the last check sees just what these commands add.
    const std::size_t logStart = ReadWorldFile("commands.log").size();
    // STOP and REST fail when the shell is opened; the third command is refused for its surplus
    // argument before it gets that far. None of them leaves a line in the log.
    Transact("DEB:FIRM:STOP;:DEB:FIRM:REST;:DEB:FIRM:STOP 1");
    const std::string noPipe = "8000,\"Could not open pipe for shell command\"";
    EXPECT_EQ((Strings {noPipe, noPipe, ErrorTooManyArguments}), Errors());
    EXPECT_EQ("", CommandsSince(logStart));
}

TEST_F(DebugHandlersTest, TransferCountsReceivedBlocksAndTransmitsBlocksOfA)
{
    // A block is a hash, the number of length digits, the length and the data: #15hello has one
    // digit, the length 5 and five bytes.
    EXPECT_EQ("5\n", Transact("DEB:TRAN:REC? #15hello"));
    // Separators and line feeds inside a block are data.
    EXPECT_EQ("7;1\n", Transact("DEB:TRAN:REC? #17a;\n#b\nc;:DEB:TRAN:REC? #11;"));
    // A long block reaches the handler in several pieces.
    const std::string large(20000, 'x');
    // Five length digits, 20000, then the data.
    EXPECT_EQ("20000\n", Transact("DEB:TRAN:REC? #520000" + large));
    // An empty block still carries its header: one length digit, 0, and no data.
    EXPECT_EQ("#10\n", Transact("DEB:TRAN:TRAN? 0"));
    EXPECT_EQ("#41000" + std::string(1000, 'a') + "\n", Transact("DEB:TRAN:TRAN? 1000"));
    // The 512 bytes have a three-digit length, and the next answer follows after a semicolon as it
    // does after ordinary values.
    EXPECT_EQ("#3512" + std::string(512, 'a') + ";2\n", Transact("DEB:TRAN:TRAN? 512;:DEB:TRAN:REC? #12ab"));
    // A plain number where a block is expected is a type error; a missing size is reported as a
    // missing argument.
    Transact("DEB:TRAN:REC? 5;:DEB:TRAN:TRAN?");
    EXPECT_EQ((Strings {"1002,\"SCPI syntax error: invalid argument type\"", "1003,\"SCPI syntax error: argument missing\""}),
              Errors());
}

TEST_F(DebugHandlersTest, SleepAnswersItsMilliseconds)
{
    EXPECT_EQ("", Transact("DEB:SLE 1"));
    // The query form hands back the time it was given, while the plain command answers nothing.
    EXPECT_EQ("20\n", Transact("DEB:SLE? 20"));
    Transact("DEB:SLE -1");
    EXPECT_EQ(1u, Errors().size());
}

class DebugUsbTest : public DebugHandlersTest
{
protected:
    // Leftovers of an earlier run are removed so that each test starts without a stick. Removing a
    // path that does not exist is not an error.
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
    // A stick is simulated by two things: the marker under control, which says that it is plugged
    // in, and the folder that stands for its mounted contents.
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
    // Without a stick both commands fail with the same error, while the availability query below
    // answers 0 and reports nothing.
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
    // The stored text is the eight bytes between the apostrophes, without delimiters or doubling;
    // the doubled quotes exist in the reply alone.
    EXPECT_EQ("say \"hi\"", ReadWorldFile("media/usb/debugfile"));
    // The stick is looked for again by every command.
    std::filesystem::remove(WorldPath("control/usb-stick"));
    // Just the marker was removed. The folder and the old file are still there, so the refusal
    // comes from the stick's state and not from a failed write.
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
    // This file lies outside the stick's folder. Its content shows whether a write went through
    // the link to it.
    const std::string outside = WorldPath("outside-target");
    std::ofstream(outside) << "keep";
    const std::string cannotWrite = "5000,\"Cannot write to file\"";
    const std::string cannotRead = "5000,\"Cannot read file\"";
    const struct
    {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each kind of obstacle
        // can carry its own way of being created.
        void (*plant)(const std::string& file, const std::string& outside);
    } cases[] = {
        {"link", [](const std::string& file, const std::string& target) { std::filesystem::create_symlink(target, file); }},
        {"dangling link",
         [](const std::string& file, const std::string& target) {
             // Opening such a link for writing would create the missing target, which is why the
             // loop also checks that this file does not appear.
             std::filesystem::create_symlink(target + "-missing", file);
         }},
        {"fifo", [](const std::string& file, const std::string&) { ::mkfifo(file.c_str(), 0644); }},
        {"folder", [](const std::string& file, const std::string&) { std::filesystem::create_directory(file); }},
    };
    for (const auto& c : cases)
    {
        c.plant(File(), outside);
        // Availability is 0 even for the link whose target is a regular file. For the fifo, an
        // ordinary open would wait for a partner, so getting a reply at all is part of the check.
        EXPECT_EQ("0\n", Transact("DEB:USB:AVA?;:DEB:USB:WRIT 'x';:DEB:USB:READ?")) << c.name;
        EXPECT_EQ((Strings {cannotWrite, cannotRead}), Errors()) << c.name;
        EXPECT_EQ("keep", ReadWorldFile("outside-target")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(outside + "-missing")) << c.name;
        // The next case needs the name free. For a link this removes the link itself and leaves
        // its target alone.
        std::filesystem::remove_all(File());
    }
    std::filesystem::remove(outside);
}

TEST_F(DebugUsbTest, AFileAboveTheBoundIsRefusedBeforeItIsRead)
{
    PlugStick();
    std::ofstream(File()).close();
    // Resizing needs an existing file, hence the empty one created first. It is grown to one byte
    // above the limit, the smallest size that must be refused.
    std::filesystem::resize_file(File(), Ksm7100FwDebugHandlers::kUsbFileMaxBytes + 1);
    // READ? fails and gives no value, so the lone 1 belongs to AVA?: a file too large to read
    // still counts as available.
    EXPECT_EQ("1\n", Transact("DEB:USB:READ?;:DEB:USB:AVA?"));
    EXPECT_EQ(Strings {"5000,\"File is too large to be read\""}, Errors());
}

TEST_F(DebugHandlersTest, TheErrorCounterSourceIsAnAnalyzerSamplerAndKeepsTheLastAcceptedText)
{
    EXPECT_EQ("\"\"\n", Transact("DEB:ERR:SOUR?"));
    const struct
    {
        // The refusals are of two kinds: a text that is not upper-case ANALYZER with a number, and
        // a well-formed one whose sampler does not exist. ANALYZER01 is accepted as number 1.
        const char* identifier;
        std::string error; // empty: accepted
    } cases[] = {
        {"ANALYZER1", ""},
        {"TRIGGER0", "4000,\"Invalid source identifier\""},
        {"analyzer0", "4000,\"Invalid source identifier\""},
        {"ANALYZER", "4000,\"Invalid source identifier\""},
        {"ANALYZER9", "4000,\"No pattern sampler with index 9 found\""},
        {"ANALYZER01", ""},
    };
    std::string accepted;
    for (const auto& c : cases)
    {
        Transact(std::string("DEB:ERR:SOUR '") + c.identifier + "'");
        EXPECT_EQ(c.error.empty() ? Strings {} : Strings {c.error}, Errors()) << c.identifier;
        if (c.error.empty())
            accepted = c.identifier;
        // After a refusal the query still gives the last accepted text: TRIGGER0 fails and the
        // answer stays ANALYZER1.
        EXPECT_EQ("\"" + accepted + "\"\n", Transact("DEB:ERR:SOUR?")) << c.identifier;
    }
    // Sampler 1 (as typed, "ANALYZER01") in the counter's source bits of register 11.
    EXPECT_EQ(1u, (Fpga().WrittenRegister(11) >> 5) & 7);
    // The surplus argument is refused without ending the message, so *RST still runs and clears
    // the stored source.
    Transact("DEB:ERR:SOUR 'ANALYZER0',1;*RST");
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_EQ("\"\"\n", Transact("DEB:ERR:SOUR?"));
    // Digits beyond int fail in the number's conversion, which is not an instrument
    // error: code 1 with the conversion's text.
    Transact("DEB:ERR:SOUR 'ANALYZER99999999999'");
    // The list is searched instead of compared whole. 99999999999 exceeds 2147483647, the largest
    // 32-bit int, and the text is the one the standard library's exception carries.
    const Strings errors = Errors();
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), "1,\"stoi\""));
}

TEST_F(DebugWithoutClockTest, AFailingClockCheckRefusesTheErrorCounterSource)
{
    Transact("DEB:ERR:SOUR 'ANALYZER0'");
    EXPECT_EQ(Strings {"3000,\"Clock is not running properly (No clock module found)\""}, Errors());
    // The refused source was not stored.
    EXPECT_EQ("\"\"\n", Transact("DEB:ERR:SOUR?"));
}

TEST(DebugBenchmarkRate, IsAlwaysAFiniteNumber)
{
    const struct
    {
        std::uint64_t bytes;
        std::int64_t nanoseconds;
        // Bits per millisecond divided by 1000: 16384 bytes are 131072 bits, in 2 ms 65536 per
        // millisecond, so 65.536. With 8192 bytes in 500000 ns it is 65536 / 500000 x 1000 =
        // 131.072.
        double megabits;
    } cases[] = {
        {0, 0, 0},
        {0, 5000000, 0},
        {16384, 2000000, 65.536},        // whole milliseconds
        {16384, 2999999, 65.536},        // truncated to them
        {8192, 500000, 131.072},         // under a millisecond: the nanoseconds
        {8192, 0, 8192.0 * 8 * 1000},    // not even a nanosecond: one
    };
    for (const auto& c : cases)
    {
        const double rate = Ksm7100FwDebugHandlers::BenchmarkRate(c.bytes, c.nanoseconds);
        // Checked apart from the value because a time of zero would otherwise divide to infinity,
        // or to not-a-number when no bytes moved either.
        EXPECT_TRUE(std::isfinite(rate)) << c.bytes << " " << c.nanoseconds;
        EXPECT_DOUBLE_EQ(c.megabits, rate) << c.bytes << " " << c.nanoseconds;
    }
}

// The four answers of a benchmark: block size, bytes moved, milliseconds, rate.
std::vector<std::string> BenchmarkAnswers(const std::string& answer)
{
    std::vector<std::string> fields;
    // Cuts the reply at its line feed. A reply of just a line feed leaves an empty text and so
    // yields one empty field, which the callers' check for four fields catches.
    std::string rest = answer.substr(0, answer.find('\n'));
    for (std::size_t end; (end = rest.find(',')) != std::string::npos; rest = rest.substr(end + 1))
        fields.push_back(rest.substr(0, end));
    // The last field has no comma behind it and is left over when the loop ends.
    fields.push_back(rest);
    return fields;
}

TEST_F(DebugHandlersTest, ThePatternBenchmarkDownloadsWholeBlocksIntoPatternTest)
{
    // 20000 bytes hold two whole blocks of 8192, so 16384 are moved and the remaining 3616 are
    // dropped.
    const auto fields = BenchmarkAnswers(Transact("DEB:BENC:PATT? 20000"));
    ASSERT_EQ(4u, fields.size());
    EXPECT_EQ("8192", fields[0]);
    EXPECT_EQ("16384", fields[1]);
    // Zero is allowed, since a fast transfer can take less than a millisecond.
    EXPECT_GE(std::stoi(fields[2]), 0);
    EXPECT_TRUE(std::isfinite(std::stod(fields[3]))) << fields[3];
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(1u, m_Instrument->Get<Sequencer>()->GetPatterns().count("test"));
    // Less than a block moves nothing, in no time, at rate 0.
    EXPECT_EQ("8192,0,0,0\n", Transact("DEB:BENC:PATT? 8191"));

    Describe({{"faults", {{"sequencerState", 3}}}});
    // A failed query still ends its reply with a line feed, just without fields.
    EXPECT_EQ("\n", Transact("DEB:BENC:PATT? 8192"));
    EXPECT_EQ(Strings {"3000,\"Cannot download pattern while sequencer is running\""}, Errors());
    Transact("DEB:BENC:PATT? 1,2;:DEB:BENC:PATT? -1");
    EXPECT_EQ(2u, Errors().size());
}

TEST_F(DebugHandlersTest, TheRecorderBenchmarkReadsAStoppedRecorderOnly)
{
    // 24576 is exactly three blocks of 8192, so nothing is rounded off here.
    const auto fields = BenchmarkAnswers(Transact("DEB:BENC:REC? 24576"));
    ASSERT_EQ(4u, fields.size());
    EXPECT_EQ("8192", fields[0]);
    EXPECT_EQ("24576", fields[1]);
    EXPECT_EQ(Strings {}, Errors());
    // Started directly on the recorder, without a command, to make the next read meet a running
    // one.
    m_Instrument->Get<PatternRecorder>(0)->Start();
    EXPECT_EQ("\n", Transact("DEB:BENC:REC? 8192"));
    EXPECT_EQ(Strings {"3000,\"Pattern recorder must be stopped or finished before pattern can be read\""}, Errors());
}

class DebugWithoutModulesTest : public DebugHandlersTest
{
protected:
    // An explicit empty array, because empty braces would become a JSON null rather than a list
    // without modules.
    void Configure() override { Describe({{"slots", nlohmann::json::array()}}); }
};

TEST_F(DebugWithoutModulesTest, ModuleRowsReportTheLookUpBeforeAWrongKeyword)
{
    // Both the index and the keyword of these commands are wrong. The errors name the missing
    // part, which shows that the keyword is looked at later.
    Transact("DEB:TRIG:INP0:LED BLINK;:DEB:GEN0:LED BLINK;:DEB:TRIG:OUTP0:LED BLINK");
    EXPECT_EQ((Strings {"4000,\"No trigger input with index 0 found\"", "4000,\"No generator module with index 0 found\"",
                        "4000,\"No trigger output with index 0 found\""}),
              Errors());
}

// --- module hardware ---

class DebugModulesTest : public DebugHandlersTest
{
protected:
    static constexpr unsigned kTriggerSlot = 3;
    static constexpr unsigned kRelayChannel = 5; // SPI channel: slot + 1
    static VeltraneSimulation::SimulatedTriggerModule& Trigger() { return *Fpga().TriggerModule(kTriggerSlot); }
    // A cast to a reference throws when the channel holds another kind of module, so a changed
    // instrument description fails the test instead of being misread.
    static VeltraneSimulation::SimulatedRelayModule& Relay()
    {
        return dynamic_cast<VeltraneSimulation::SimulatedRelayModule&>(*Fpga().Module(kRelayChannel));
    }
    // Generators in slots 0 and 1 answer on channels 1 and 2.
    static VeltraneSimulation::SimulatedGeneratorCpld& Generator(unsigned slot)
    {
        return dynamic_cast<VeltraneSimulation::SimulatedGeneratorCpld&>(*Fpga().Module(slot + 1));
    }
};

TEST_F(DebugModulesTest, TriggerLedKeywordsReachTheCpldAndClearTheDisabledState)
{
    const struct
    {
        const char* keyword;
        int code;
    } cases[] = {{"NLEV", 3}, {"off", 0}, {"ON", 1}, {"LEVel", 2}, {"NEDG", 5}, {"DEF", 4}, {"EDGE", 4}};
    for (const auto& c : cases)
    {
        // Set anew in each round: the LED must first be dark from the disabled state, so that the
        // code seen afterwards can only come from the command.
        m_Instrument->Get<TriggerInput>(1)->SetDisabled(true);
        m_Instrument->Get<TriggerOutput>(0)->SetOff(true);
        EXPECT_EQ(0, Trigger().LedMode(1));
        Transact(std::string("DEB:TRIG:INP1:LED ") + c.keyword + ";:DEB:TRIG:OUTP0:LED " + c.keyword);
        EXPECT_EQ(Strings {}, Errors()) << c.keyword;
        // The LEDs number the inputs first: input 1 is LED 1 and output 0 is LED 2.
        EXPECT_EQ(c.code, Trigger().LedMode(1)) << c.keyword;
        EXPECT_EQ(c.code, Trigger().LedMode(2)) << c.keyword;
    }
    // A wrong keyword after the look-up; a wrong index before it.
    Transact("DEB:TRIG:INP0:LED BLINK;:DEB:TRIG:INP2:LED BLINK;:DEB:TRIG:OUTP0:LED NLEV,1");
    EXPECT_EQ((Strings {ErrorInvalidKeyword, "4000,\"No trigger input with index 2 found\"", ErrorTooManyArguments}),
              Errors());
    // EDGE in the last round left code 4. The NLEV with a surplus argument would have made it 3
    // had it been carried out.
    EXPECT_EQ(4, Trigger().LedMode(2));
    Transact("DEB:TRIG:INP:LED ON");
    EXPECT_EQ(Strings {ErrorSuffixMissing}, Errors());
}

TEST_F(DebugModulesTest, TriggerDataPathsAndTheAsyncSourceAreWritten)
{
    // Output 0 is read beforehand because its state is not assumed; the comparison at the end
    // shows that the commands touched output 1 alone.
    const bool first = Trigger().IsSyncData(0);
    Transact("DEB:TRIG:OUTP1:SYNC ON");
    EXPECT_TRUE(Trigger().IsSyncData(1));
    Transact("DEB:TRIG:OUTP1:SYNC OFF");
    EXPECT_FALSE(Trigger().IsSyncData(1));
    EXPECT_EQ(first, Trigger().IsSyncData(0));

    // Link 0 of the trigger module's slot: bit 2 x slot of register 33.
    const uint32_t link = 1u << (2 * kTriggerSlot);
    Transact("DEB:TRIG:OUTP0:ASYN ASYN");
    EXPECT_EQ(link, Fpga().WrittenRegister(33) & link);
    Transact("DEB:TRIG:OUTP0:ASYN sync");
    EXPECT_EQ(0u, Fpga().WrittenRegister(33) & link);
    // The keyword is matched before the surplus argument is seen.
    Transact("DEB:TRIG:OUTP0:ASYN BOTH,1;:DEB:TRIG:OUTP0:ASYN ASYN,1");
    EXPECT_EQ((Strings {ErrorInvalidKeyword, ErrorTooManyArguments}), Errors());
    // The link was clear before, and the correct keyword with a surplus argument has not set it.
    EXPECT_EQ(0u, Fpga().WrittenRegister(33) & link);

    // Link 1 of the slot becomes the asynchronous source (register 34 bits 0-3).
    Transact("DEB:TRIG:INP1:ASYN:SET");
    // Links are numbered two to a slot, so input 1 in slot 3 is 2 x 3 + 1 = 7.
    EXPECT_EQ(2 * kTriggerSlot + 1, Fpga().WrittenRegister(34) & 0xF);
    Transact("DEB:TRIG:INP2:ASYN:SET;:DEB:TRIG:OUTP2:SYNC ON");
    EXPECT_EQ((Strings {"4000,\"No trigger input with index 2 found\"", "4000,\"No trigger output with index 2 found\""}),
              Errors());
}

TEST_F(DebugModulesTest, PulseModeIsTheSequencersTriggerLineNotTheOutput)
{
    // Bits 4-7 of register 1007 are the lines' pulse modes.
    Transact("DEB:TRIG:OUTP0:PULS LEV;:DEB:TRIG:OUTP3:PULS PULS");
    EXPECT_EQ(0x80u, Fpga().WrittenRegister(1007) & 0x90);
    // OUTP3 is valid here although the trigger module has no such output, because the index names
    // one of the sequencer's four lines.
    EXPECT_EQ("LEVel;PULSe\n", Transact("DEB:TRIG:OUTP0:PULS?;:DEB:TRIG:OUTP3:PULS?"));
    Transact("DEB:TRIG:OUTP0:PULS PULSE;:DEB:TRIG:OUTP3:PULS LEV");
    EXPECT_EQ(0x10u, Fpga().WrittenRegister(1007) & 0x90);
    EXPECT_EQ("LEVel;PULSe\n", Transact("DEB:TRIG:OUTP3:PULS?;:DEB:TRIG:OUTP0:PULS?"));
    const std::string invalidLine = "4000,\"Invalid trigger index\"";
    // After FinishCommand: a surplus argument is reported before the wrong keyword.
    Transact("DEB:TRIG:OUTP4:PULS PULS;:DEB:TRIG:OUTP4:PULS?;:DEB:TRIG:OUTP0:PULS BAD,1;:DEB:TRIG:OUTP0:PULS BAD");
    // Index 4 is one past the last line and is refused both for setting and for reading.
    EXPECT_EQ((Strings {invalidLine, invalidLine, ErrorTooManyArguments, ErrorInvalidKeyword}), Errors());
    EXPECT_EQ(0x10u, Fpga().WrittenRegister(1007) & 0x90);
}

TEST_F(DebugModulesTest, RelayRowsAddressSwitchesExceptTheLedModeWhichAddressesModules)
{
    // The check starts switched on; turning it off for switch 1 must leave switch 0 as it was.
    EXPECT_TRUE(m_Instrument->Get<RelayModuleSwitch>(1)->GetFeedbackCheck());
    Transact("DEB:REL1:FEED OFF");
    EXPECT_FALSE(m_Instrument->Get<RelayModuleSwitch>(1)->GetFeedbackCheck());
    EXPECT_TRUE(m_Instrument->Get<RelayModuleSwitch>(0)->GetFeedbackCheck());

    const struct
    {
        const char* keyword;
        // FIRM comes last so that its 0 proves the bits set by the earlier modes are cleared
        // again.
        uint32_t modeBits; // register 5 bits 8 (driver) and 9 (feedback)
    } modes[] = {{"DRIV", 1u << 8}, {"feedback", 1u << 9}, {"FIRM", 0}};
    for (const auto& m : modes)
    {
        Transact(std::string("DEB:REL0:LED:MODE ") + m.keyword);
        EXPECT_EQ(Strings {}, Errors()) << m.keyword;
        EXPECT_EQ(m.modeBits, Relay().Register(5) & 0x300) << m.keyword;
    }
    // Relay 1's path LEDs are bits 2 and 3.
    Transact("DEB:REL1:LED:PATH ON,OFF");
    // ON,OFF sets bit 2 and leaves bit 3 clear, which is 0x4.
    EXPECT_EQ(0x4u, Relay().Register(5) & 0xF);
    Transact("DEB:REL1:LED:PATH 0,1;:DEB:REL0:LED:PATH 1,1");
    // Relay 1 with 0,1 gives bit 3, relay 0 with 1,1 gives bits 0 and 1: 0x8 + 0x3 = 0xB. Each
    // command must keep the other relay's bits.
    EXPECT_EQ(0xBu, Relay().Register(5) & 0xF);

    // REL1 is relay module 1 for the LED mode, but relay switch 1 elsewhere.
    Transact("DEB:REL1:LED:MODE DRIV;:DEB:REL2:FEED OFF;:DEB:REL0:LED:MODE BLINK,1;:DEB:REL0:LED:PATH 1");
    EXPECT_EQ((Strings {"4000,\"No relay module with index 1 found\"", "4000,\"No relay switch with index 2 found\"",
                        ErrorInvalidKeyword, "1003,\"SCPI syntax error: argument missing\""}),
              Errors());
    // The refused BLINK has left the firmware mode from the loop in place.
    EXPECT_EQ(0u, Relay().Register(5) & 0x300);
}

TEST_F(DebugModulesTest, ARelayIsHandedToTheSequencer)
{
    Transact("DEB:REL1:SEQ 3,TOGG");
    EXPECT_EQ(Strings {}, Errors());
    // The toggling keyword is stored as mode 2 and the direct one below as 3, each for its own
    // switch.
    EXPECT_EQ(2u, Relay().SequencerMode(1));
    Transact("DEB:REL0:SEQ 11,dir");
    EXPECT_EQ(3u, Relay().SequencerMode(0));
    // A wrong keyword before anything is looked up, even on a missing switch.
    Transact("DEB:REL0:SEQ 12,TOGG;:DEB:REL9:SEQ 0,ZERO;:DEB:REL9:SEQ 0,TOGG");
    // The first command has a valid switch and keyword, so its channel 12, one past the 11
    // accepted above, is what fails. Switch 9 is missing in both others, yet the wrong keyword is
    // reported first.
    EXPECT_EQ((Strings {"4000,\"Invalid sequencer channel index\"", ErrorInvalidKeyword,
                        "4000,\"No relay switch with index 9 found\""}),
              Errors());
}

TEST_F(DebugModulesTest, GeneratorLedsGoByOutputAndHardwareDebugByModule)
{
    // Bits 23-26 on extended hardware, by code (bits 23, 24, 25, 26 as the code's 1, 2, 4, 8).
    const struct
    {
        const char* keyword;
        // The codes shifted into place: 0x4 lights bit 25, 0xC bits 25 and 26, 0x6 bits 24 and 25,
        // 0xE bits 24 to 26. STAT follows NEDG, so its 0 must clear bits that were set.
        uint32_t bits;
    } cases[] = {{"LEV", 0x4u << 23}, {"EDGE", 0xCu << 23}, {"NLEVel", 0x6u << 23},
                 {"NEDG", 0xEu << 23}, {"STAT", 0},          {"DEF", 0}};
    for (const auto& c : cases)
    {
        // GEN3 is output 3: generator module 1 in slot 1.
        Transact(std::string("DEB:GEN3:LED ") + c.keyword);
        EXPECT_EQ(Strings {}, Errors()) << c.keyword;
        EXPECT_EQ(c.bits, Generator(1).LedBits()) << c.keyword;
        EXPECT_EQ(0u, Generator(0).LedBits()) << c.keyword;
    }
    // Two outputs belong to a module, so output 4 asks for module 4 / 2 = 2, which this instrument
    // does not have.
    Transact("DEB:GEN0:LED BLINK;:DEB:GEN4:LED EDGE");
    EXPECT_EQ((Strings {ErrorInvalidKeyword, "4000,\"No generator module with index 2 found\""}), Errors());

    // GEN1 is generator module 1 here: its CPLD reset is strobed first, then the rails.
    Generator(1).ClearCommands();
    // Both recordings are emptied, so what follows holds just this command's writes and an empty
    // list for module 0 proves it was left alone.
    Generator(0).ClearCommands();
    Transact("DEB:GEN1:HWD ON,OFF,OFF,OFF,OFF,ON,OFF,OFF");
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_TRUE(Generator(0).Commands().empty());
    const auto& commands = Generator(1).Commands();
    // Ends the test when too few writes were recorded, since the entries are indexed below.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(2u, commands[0].first);
    // Each entry is a register and its value. Bit 0 of register 2 is written as 1 and then as 0,
    // and this pulse has to come before the rails are set.
    EXPECT_EQ(1u, commands[0].second);
    EXPECT_EQ(2u, commands[1].first);
    EXPECT_EQ(0u, commands[1].second & 1);
    // The mask 0x38 covers bits 3 to 5, and bit 3 alone is set.
    EXPECT_EQ(0x8u, Generator(1).Register(2) & 0x38); // only the +3.3 V rail
    EXPECT_EQ(0x6u, (Fpga().WrittenRegister(32) >> 2) & 0x6); // the slot's two links
    // Index 3 was valid for the LEDs as an output but is refused here, where it names a module.
    // The second command gives seven of the eight switches.
    Transact("DEB:GEN3:HWD ON,ON,ON,ON,ON,ON,ON,ON;:DEB:GEN1:HWD ON,ON,ON,ON,ON,ON,ON");
    EXPECT_EQ((Strings {"4000,\"No generator module with index 3 found\"", "1003,\"SCPI syntax error: argument missing\""}),
              Errors());
}

class DebugEarlyGeneratorTest : public DebugHandlersTest
{
protected:
    // One generator in slot 0 and nothing else. The two ids describe hardware that lacks the level
    // and edge LED codes.
    void Configure() override { Describe({{"slots", {{{"kind", "generator"}, {"productId", 52120}, {"hardwareId", 256}}}}}); }
};

TEST_F(DebugEarlyGeneratorTest, LedCodesTheHardwareLacksAreRefused)
{
    // Outputs 0 and 1 share the single module, so both commands reach the same hardware and are
    // refused alike.
    Transact("DEB:GEN0:LED EDGE;:DEB:GEN1:LED LEV");
    const std::string unsupported = "3000,\"The requested generator LED mode is not supported by this hardware\"";
    EXPECT_EQ((Strings {unsupported, unsupported}), Errors());
    Transact("DEB:GEN0:LED STAT");
    EXPECT_EQ(Strings {}, Errors());
    // Channel 1 is slot 0. The bits are still 0, so neither refused mode left anything behind.
    EXPECT_EQ(0u, dynamic_cast<VeltraneSimulation::SimulatedGeneratorCpld&>(*Fpga().Module(1)).LedBits());
}

TEST_F(DebugModulesTest, DelayDumpsAnswerTheModulesTable)
{
    // The expected texts come from the modules themselves, so the test ties the command to the
    // right module without fixing the table's content.
    const std::string generator = m_Instrument->Get<GeneratorModule>(1)->GetDelay();
    const std::string solidState = m_Instrument->Get<SolidStateSwitchModule>(0)->GetDelayText();
    // GEN2 is an output number again and leads to module 2 / 2 = 1, the one whose text was read
    // above.
    EXPECT_EQ("\"" + generator + "\";\"" + solidState + "\"\n", Transact("DEB:GEN2:DEL:DUMP?;:DEB:SOL0:DEL:DUMP?"));
    Transact("DEB:GEN4:DEL:DUMP?;:DEB:SOL1:DEL:DUMP?;:DEB:SOL0:DEL:DUMP? 1");
    EXPECT_EQ((Strings {"4000,\"No generator module with index 2 found\"",
                        "4000,\"No solid-state switch module with index 1 found\"", ErrorTooManyArguments}),
              Errors());
}

TEST_F(DebugHandlersTest, UnlockingTheEventManagerLastsUntilReset)
{
    // The surplus argument must be noticed before the unlocking, or a refused command would still
    // have taken effect.
    Transact("DEB:EVEN:UNL 1");
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_FALSE(m_Events->IsUnlocked());
    Transact("DEB:EVEN:UNL");
    EXPECT_TRUE(m_Events->IsUnlocked());
    Transact("*RST");
    EXPECT_FALSE(m_Events->IsUnlocked());
}

} // namespace
} // namespace Ksm7100Test
