#include "HardwareBench.h"
#include "testsupport/CrcVectors.h"
#include "testsupport/TestClock.h"

#include "simulation/SimulatedCentralFpga.h"

#include <cerrno>
#include <filesystem>

using Ksm7100SimulationTest::HardwareBench;
using VeltraneSimulation::SimulatedCentralFpga;
using VeltraneSimulation::SimulatedPlatform;

namespace
{

class KernelModule : public testing::Test
{
protected:
    std::string m_Root = Ksm7100Test::SimulationSandbox::MakeTemporaryDirectory() + "/world";
    SimulatedPlatform m_Platform {m_Root};

    void Describe(const nlohmann::json& patch) { m_Platform.Description().Update(patch); }
    void Insmod() { m_Platform.RunShellCommand("insmod /lib/modules/*/extra/ksm7100.ko"); }
};

using CentralFpga = HardwareBench;

} // namespace

TEST_F(KernelModule, TheDeviceNodesExistOnlyOnceTheModuleIsLoaded)
{
    EXPECT_EQ(m_Platform.OpenDevice("/dev/ksm7100ctrl"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(m_Platform.OpenDevice("/dev/ksm7100data"), nullptr);
    Insmod();
    EXPECT_NE(m_Platform.OpenDevice("/dev/ksm7100ctrl"), nullptr);
    EXPECT_NE(m_Platform.OpenDevice(m_Root + "/dev/ksm7100data"), nullptr);
    EXPECT_EQ(m_Platform.OpenDevice("/dev/ksm7100other"), nullptr);
}

TEST_F(KernelModule, FaultSwitchesRemoveTheModuleOrANode)
{
    Describe({{"faults", {{"kernelModuleMissing", true}}}});
    Insmod();
    EXPECT_FALSE(m_Platform.Shell().IsModuleLoaded("ksm7100"));
    EXPECT_EQ(m_Platform.OpenDevice("/dev/ksm7100ctrl"), nullptr);

    Describe({{"faults", {{"kernelModuleMissing", false}, {"missingDevices", {"/dev/ksm7100data"}}}}});
    Insmod();
    EXPECT_NE(m_Platform.OpenDevice("/dev/ksm7100ctrl"), nullptr);
    EXPECT_EQ(m_Platform.OpenDevice("/dev/ksm7100data"), nullptr);
}

TEST_F(CentralFpga, WordsTravelMostSignificantByteFirstAndTheReplyReplacesThem)
{
    // Read register 255 (the configware revision): FF06, 0, 0.
    const std::vector<uint8_t> reply = ExchangeBytes({0, 0, 0xFF, 0x06, 0, 0, 0, 0, 0, 0, 0, 0});
    // Status 3 with the display-ready flag (bit 4), then 0, then 48.
    EXPECT_EQ(reply, (std::vector<uint8_t> {0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 48}));
    // A part of a word left over is answered with 0.
    EXPECT_EQ(ExchangeBytes({0, 0, 0, 0, 0xAB, 0xCD}), (std::vector<uint8_t> {0, 0, 0, 0x13, 0, 0}));
    EXPECT_EQ(ExchangeBytes({}), std::vector<uint8_t> {});
}

TEST_F(CentralFpga, TheDataDeviceHoldsOneAnswerForTheNextRead)
{
    uint8_t buffer[8] = {};
    EXPECT_EQ(m_Data->Read(buffer, 4), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(m_Data->Write(buffer, 4), 4);
    EXPECT_EQ(m_Data->Read(buffer, 4), 4);
    EXPECT_EQ(m_Data->Read(buffer, 4), -1); // taken already
    std::vector<uint8_t> large(4100);
    EXPECT_EQ(m_Data->Write(large.data(), large.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    std::vector<uint8_t> largest(4096);
    EXPECT_EQ(m_Data->Write(largest.data(), largest.size()), 4096);
    EXPECT_EQ(m_Data->Read(largest.data(), largest.size()), 4096);
    // Another open of the data device has answers of its own but the same FPGA.
    auto other = m_Platform->OpenDevice("/dev/ksm7100data");
    EXPECT_EQ(other->Read(buffer, 4), -1);
    WriteRegister(7, 0x3FC);
    const uint8_t read254[12] = {0, 0, 0xFE, 0x06};
    uint8_t answer[12] = {};
    ASSERT_EQ(other->Write(read254, 12), 12);
    ASSERT_EQ(other->Read(answer, 12), 12);
    EXPECT_EQ(answer[10] << 8 | answer[11], 0x3FC);
}

TEST_F(CentralFpga, FaultSwitchesBreakTheTransfers)
{
    uint8_t buffer[8] = {};
    Describe({{"faults", {{"dataShortRead", true}}}});
    ASSERT_EQ(m_Data->Write(buffer, 8), 8);
    EXPECT_EQ(m_Data->Read(buffer, 8), 7);
    Describe({{"faults", {{"dataShortRead", false}, {"dataShortWrite", true}}}});
    EXPECT_EQ(m_Data->Write(buffer, 8), 7);
    EXPECT_EQ(m_Data->Read(buffer, 8), -1);
    Describe({{"faults", {{"dataShortWrite", false}, {"controlWriteFails", true}}}});
    const char mode = 'r';
    EXPECT_EQ(m_Control->Write(&mode, 1), -1);
    Describe({{"faults", {{"controlWriteFails", false}}}});
    EXPECT_EQ(m_Control->Write(&mode, 1), 1);
    EXPECT_EQ(m_Control->Write("rr", 2), -1);
}

TEST_F(CentralFpga, RunsAtFirstAndAfterRStartsWithZeroRepliesThenPassesTheEcho)
{
    // Left running by an earlier run: the first exchange is answered.
    EXPECT_EQ(Poll(), 3u);
    Mode('r');
    // The default start takes three exchanges, answered with all zeros.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(Hardware().Fpga().IsStarted());
        EXPECT_EQ(Transact({0xFF06, 0, 0}), (std::vector<uint32_t> {0, 0, 0})) << i;
    }
    EXPECT_EQ(ReadRegister(255), 48u);
    EXPECT_TRUE(Hardware().Fpga().IsStarted());

    // The echo: register 7 bits 2-9 come back in register 254, with no busy period
    // between the write and the read.
    for (uint32_t v : {1u, 3u, 255u, 2u})
    {
        EXPECT_EQ(Status(Transact({0x701, v << 2})[0]), 3u);
        const std::vector<uint32_t> reply = Transact({0xFE06, 0, 0});
        EXPECT_EQ(Status(reply[0]), 3u);
        EXPECT_EQ((reply[2] >> 2) & 0xFF, v);
    }
    EXPECT_LT(Boot(), 20);
}

TEST_F(CentralFpga, NeverStartsFromAnErasedFlashOrWithTheFaultAndEchoesWrongWithTheFault)
{
    Describe({{"faults", {{"fpgaNeverBoots", true}}}});
    Mode('r');
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Transact({0xFF06, 0, 0}), (std::vector<uint32_t> {0, 0, 0}));
    Describe({{"faults", {{"fpgaNeverBoots", false}, {"echoWrong", true}}}});
    Mode('r');
    EXPECT_EQ(Boot(), 1000);
    Describe({{"faults", {{"echoWrong", false}}}});
    EXPECT_LT(Boot(), 20);

    // Erase the configuration area in programming mode: the FPGA has nothing to start from.
    Mode('p');
    ExchangeBytes({0x06});
    ExchangeBytes({0xC7});
    WaitFlashReady();
    Mode('r');
    EXPECT_EQ(Boot(), 1000);
    // The identification sector alone does not start it either; one configuration byte does.
    Mode('p');
    ExchangeBytes({0x06});
    ExchangeBytes({0x02, 0x00, 0x10, 0x00, 0x5A});
    Mode('r');
    EXPECT_LT(Boot(), 20);
}

TEST_F(CentralFpga, RegisterWritesOfTheFirstTwoRangesGoBusyForTheConfiguredPolls)
{
    // Write 5 (0x0501): done, then one busy poll by default.
    EXPECT_EQ(Status(Transact({0x0501, 77})[0]), 3u);
    EXPECT_EQ(WaitReady(), 1);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(5), 77u);
    // Write 1006 (0x0609) likewise.
    EXPECT_EQ(Status(Transact({0x0609, 0xC})[0]), 3u);
    EXPECT_EQ(WaitReady(), 1);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(1006), 0xCu);
    // Write 2001 (0x0108) never goes busy, neither does the echo register.
    EXPECT_EQ(Status(Transact({0x0108, 9})[0]), 3u);
    EXPECT_EQ(WaitReady(), 0);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(2001), 9u);
    EXPECT_EQ(Status(Transact({0x0701, 4})[0]), 3u);
    EXPECT_EQ(WaitReady(), 0);

    // While busy, a command is answered busy and ignored.
    Describe({{"timing", {{"polls", {{"registerWrite", 3}}}}}});
    EXPECT_EQ(Status(Transact({0x0501, 1})[0]), 3u);
    EXPECT_EQ(Status(Transact({0x0501, 2})[0]), 5u);
    EXPECT_EQ(WaitReady(), 2);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(5), 1u);
}

TEST_F(CentralFpga, AClockLostStaysBusyUntilAnAbort)
{
    Describe({{"faults", {{"clockLost", true}}}});
    EXPECT_EQ(Status(Transact({0x0201, 1})[0]), 3u);
    EXPECT_EQ(WaitReady(), 1000);
    Transact({0xFE});
    EXPECT_EQ(Poll(), 3u);
    EXPECT_EQ(ReadRegister(255), 48u);
}

TEST_F(CentralFpga, StatusFaultsAndInjectedStatusesReachTheReply)
{
    Describe({{"faults", {{"fpgaStatus", 6}}}});
    EXPECT_EQ(Poll(), 6u);
    EXPECT_EQ(Status(Transact({0x0501, 1})[0]), 6u);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(5), 0u); // not carried out
    Describe({{"faults", {{"fpgaStatus", nullptr}}}});
    for (uint32_t status : {0u, 5u, 6u})
    {
        Hardware().Fpga().InjectStatus(status);
        EXPECT_EQ(Poll(), status);
        EXPECT_EQ(Poll(), 3u);
    }
    Hardware().Fpga().InjectStatus(5, 2);
    EXPECT_EQ(WaitReady(), 2);
}

TEST_F(CentralFpga, ReadAndWriteRegistersAreSeparateSpaces)
{
    WriteRegister(255, 1);
    EXPECT_EQ(ReadRegister(255), 48u);
    WriteRegister(13, 0x4807);
    EXPECT_NE(ReadRegister(13), 0x4807u);
    Hardware().Fpga().SetReadRegister(1, 1);
    EXPECT_EQ(ReadRegister(1), 1u);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(1), 0u);
    // Events: a software trigger latches them until the latch is read.
    WriteRegister(3, 0x5);
    WriteRegister(3, 0x100);
    EXPECT_EQ(ReadRegister(3), 0x105u);
    EXPECT_EQ(ReadRegister(3), 0u);
    // The configware revision comes from the description.
    Describe({{"fpga", {{"configware", 47}}}});
    EXPECT_EQ(ReadRegister(255), 47u);
}

TEST_F(CentralFpga, ProgrammingModeLosesTheRegisterState)
{
    WriteRegister(9, 0x7F);
    WriteRegister(1002, 0x40000000);
    Mode('p');
    Boot();
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(9), 0u);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(1002), 0u);
}

TEST(BlockCrc, MatchesTheKnownValues)
{
    const uint32_t zero = 0;
    const uint32_t word = 0x12345678;
    EXPECT_EQ(SimulatedCentralFpga::Crc(nullptr, 0), 0x35014541u);
    EXPECT_EQ(SimulatedCentralFpga::Crc(&zero, 1), 0xD4CECDFFu);
    EXPECT_EQ(SimulatedCentralFpga::Crc(&word, 1), 0x2EBA9BCBu);

    const std::vector<uint32_t> known = Ksm7100Test::CrcVectorWords();
    for (const Ksm7100Test::CrcVector& vector : Ksm7100Test::CrcVectors())
        EXPECT_EQ(vector.crc, SimulatedCentralFpga::Crc(known.data() + vector.start, vector.count))
            << vector.count << " words from " << vector.start;
}

TEST_F(CentralFpga, BlocksLeaveTheirCrcInRegister253)
{
    // Pattern write (op 5): the CRC covers the mask and the data, words 1 on.
    const std::vector<uint32_t> pattern = {0x10 << 8 | 5, 0x3, 0x12345678, 0xCAFE};
    EXPECT_EQ(Status(Transact(pattern)[0]), 3u);
    EXPECT_EQ(ReadRegister(253), SimulatedCentralFpga::Crc(pattern.data() + 1, 3));
    EXPECT_EQ(ReadRegister(253), SimulatedCentralFpga::Crc(pattern.data() + 1, 3)); // reads leave it
    EXPECT_EQ(Hardware().Fpga().PatternMemory(0, 0x11), 0xCAFEu);
    // Sequence write (op 3): words 1 and 2.
    const std::vector<uint32_t> sequence = {7 << 8 | 3, 0, 0x12345678};
    Transact(sequence);
    EXPECT_EQ(ReadRegister(253), SimulatedCentralFpga::Crc(sequence.data() + 1, 2));
    EXPECT_EQ(Hardware().Fpga().SequenceMemory(7, 1), 0x12345678u);
    // Recorder read (op 7): the CRC covers the reply words 2 on.
    Hardware().Fpga().SetRecorderMemory(0x20, 0x12345678);
    const std::vector<uint32_t> reply = Transact({0x20 << 8 | 7, 1, 0, 0});
    EXPECT_EQ(reply[2], 0x12345678u);
    EXPECT_EQ(ReadRegister(253), SimulatedCentralFpga::Crc(reply.data() + 2, 2));
    // Blocks take no busy period by default, so a Nop may follow at once.
    EXPECT_EQ(Poll(), 3u);
}

TEST_F(CentralFpga, CorruptedBlocksShowInTheCrc)
{
    Describe({{"faults", {{"crcCorruption", true}}}});
    const std::vector<uint32_t> pattern = {5, 0x1, 0};
    Transact(pattern);
    EXPECT_NE(ReadRegister(253), SimulatedCentralFpga::Crc(pattern.data() + 1, 2));
    const std::vector<uint32_t> reply = Transact({7, 1, 0, 0});
    EXPECT_NE(ReadRegister(253), SimulatedCentralFpga::Crc(reply.data() + 2, 2));
}

TEST_F(CentralFpga, TheBoardTemperatureSensorConvertsOnChannel8)
{
    // 35.0 degrees by default; one not-ready reading, which a re-sent command does
    // not restart.
    EXPECT_EQ(Spi(8, 0), 0u); // register 9 is the modules' answer, not the sensor's
    EXPECT_EQ(ReadRegister(13) & 1, 0u);
    Spi(8, 0);
    EXPECT_EQ(ReadRegister(13), (560u << 1) | 1);
    Describe({{"fpga", {{"temperature", -0.0625}}}, {"timing", {{"polls", {{"temperatureConversion", 0}}}}}});
    Spi(8, 0);
    EXPECT_EQ(ReadRegister(13), 0x3FFFu);
    Describe({{"faults", {{"boardTemperatureNeverReady", true}}}});
    for (int i = 0; i < 20; ++i)
    {
        Spi(8, 0);
        ASSERT_EQ(ReadRegister(13) & 1, 0u);
    }
}

TEST_F(CentralFpga, ComesUpAsTheHostBringsItUp)
{
    // Modules stopped (errors would be ignored), then programming mode.
    for (uint32_t value : {0u, 0u, 0u, 0u, 0u, 0u, 0u})
        WriteRegister(9, value);
    WriteRegister(8, 0);
    WriteRegister(9, 0x80);
    WriteRegister(8, 2);
    Mode('p');
    // The identification block in 256 transfers of 260 bytes; the fillers of later
    // chunks are what the buffer held.
    std::vector<uint8_t> block;
    std::vector<uint8_t> frame(260, 0);
    for (uint32_t offset = 0; offset < 65536; offset += 256)
    {
        frame[0] = 0x03;
        frame[1] = 0x1F;
        frame[2] = static_cast<uint8_t>(offset >> 8);
        frame[3] = 0;
        frame = ExchangeBytes(frame);
        block.insert(block.end(), frame.begin() + 4, frame.end());
    }
    EXPECT_EQ(block[0] << 8 | block[1], 52101);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[4])), "DE654321");
    // Register mode, the echo, the ready wait, the revision.
    EXPECT_LT(Boot(), 20);
    EXPECT_EQ(WaitReady(), 0);
    EXPECT_EQ(ReadRegister(255), 48u);
    // Modules started: 8 = 0, 9 = 0, 8 = 1, then the slots one by one.
    WriteRegister(8, 0);
    WriteRegister(9, 0);
    WriteRegister(8, 1);
    for (uint32_t slots = 1; slots <= 0x7F; slots = slots << 1 | 1)
        WriteRegister(9, slots);
    for (unsigned slot = 0; slot < 7; ++slot)
        EXPECT_TRUE(Hardware().Fpga().IsSlotEnabled(slot));
}

TEST_F(CentralFpga, TimeBasedBusyPeriodsEndOnTheWaitClock)
{
    using std::chrono::microseconds;
    Ksm7100Test::TestClock clock(microseconds(0)); // moved by the test alone
    Describe({{"timing", {{"mode", "time"}, {"microseconds", {{"boot", 20000}, {"registerWrite", 2000}}}}}});
    Mode('r');
    clock.Advance(microseconds(19999));
    EXPECT_EQ(Transact({0})[0], 0u);
    clock.Advance(microseconds(1));
    EXPECT_TRUE(Hardware().Fpga().IsStarted());
    EXPECT_EQ(Status(Transact({0x0501, 1})[0]), 3u);
    clock.Advance(microseconds(1999));
    EXPECT_EQ(Poll(), 5u);
    clock.Advance(microseconds(1));
    EXPECT_EQ(Poll(), 3u);
}

TEST_F(CentralFpga, TheDefaultInstrumentCanBeRestored)
{
    Describe({{"fpga", {{"boardId", 52100}, {"configware", 47}}}, {"faults", {{"fpgaNeverBoots", true}}}});
    Hardware().ResetFlashImage(); // the identification block of the described board
    Mode('p');
    EXPECT_EQ(ExchangeBytes({0x03, 0x1F, 0, 0, 0, 0})[5], 0x84);
    Mode('r');
    EXPECT_EQ(Poll(), 0u);

    Hardware().RestoreDefaultInstrument();
    EXPECT_FALSE(Hardware().IsProgrammingMode());
    EXPECT_EQ(ReadRegister(255), 48u);
    Mode('p');
    EXPECT_EQ(ExchangeBytes({0x03, 0x1F, 0, 0, 0, 0})[5], 0x85);
}

TEST_F(CentralFpga, AnInjectedWrongEchoBreaksARunOfMatches)
{
    Hardware().Fpga().InjectWrongEcho(4);
    // The first pass meets the starting FPGA; then four matches, one miss and five
    // matches: eleven passes of two exchanges.
    EXPECT_EQ(Boot(), 22);
}

TEST_F(CentralFpga, TheTraceRecordsWhatWentOverTheWires)
{
    Hardware().SetTracing(true);
    WriteRegister(1006, 3);
    Mode('p');
    ExchangeBytes({0x9F, 0, 0, 0});
    const std::vector<VeltraneSimulation::TransferRecord> trace = Hardware().TakeTrace();
    ASSERT_EQ(trace.size(), 5u); // write, busy poll, ready poll, 'p', device id
    EXPECT_EQ(trace[0].RequestWords(), (std::vector<uint32_t> {0x0609, 3}));
    EXPECT_EQ(trace[0].AnswerWords(), (std::vector<uint32_t> {0x13, 0}));
    EXPECT_EQ(trace[1].AnswerWords(), (std::vector<uint32_t> {0x15}));
    EXPECT_TRUE(trace[3].control);
    EXPECT_EQ(trace[3].request, std::vector<uint8_t> {'p'});
    EXPECT_TRUE(trace[4].programmingMode);
    EXPECT_EQ(trace[4].answer[3], 21);
    EXPECT_TRUE(Hardware().TakeTrace().empty());
    Hardware().SetTracing(false);
    ExchangeBytes({0x05, 0});
    EXPECT_TRUE(Hardware().TakeTrace().empty());
}
