// The central FPGA protocol against the simulated FPGA board: bring-up, register and
// SPI transactions, status errors, CRC-checked blocks, probing and the faults.
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareBusyException.h"
#include "common/InternalCodeException.h"
#include "ExpectException.h"
#include "LogText.h"
#include "SimulatedInstrument.h"

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneInstrument::HardwareBusyException;
using VeltraneInstrument::HardwareException;
using Writes = std::vector<std::pair<int, uint32_t>>;

namespace
{

// Pairs of register number and value. The seven zeros to register 9 are also expected in the reset
// test, where all seven slot bits are set beforehand: the enables go off with the first write, not
// one by one.
const Writes kStopSequence = {{9, 0}, {9, 0}, {9, 0}, {9, 0}, {9, 0}, {9, 0},   {9, 0},
                              {8, 0}, {9, 0x80}, {8, 2}};
// Register 9 gains one bit with each write, from 0x01 to 0x7F, so the seven slots are switched on
// one after another.
const Writes kStartSequence = {{8, 0},    {9, 0},    {8, 1},    {9, 0x01}, {9, 0x03},
                               {9, 0x07}, {9, 0x0F}, {9, 0x1F}, {9, 0x3F}, {9, 0x7F}};

class CentralFpgaTest : public SimulatedInstrument
{
protected:
    // A brought-up FPGA with the modules started, and an empty trace.
    std::shared_ptr<CentralFpga> Started()
    {
        auto fpga = MakeFpga();
        fpga->StartModulesIfEnabled();
        m_Trace.Clear();
        return fpga;
    }

    // Counts data frames only. Tests use it to show that a refused call never reached the FPGA.
    std::size_t Transactions() const { return m_Trace.DataFrames().size(); }
};

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

} // namespace

TEST_F(CentralFpgaTest, BringUpStopsModulesReadsTheIdentificationAndEchoTestsTheFpga)
{
    // The whole bring-up runs inside this call, so everything checked below comes from the trace
    // it left behind.
    auto fpga = MakeFpga();
    EXPECT_EQ(52101, fpga->GetBoardId());
    EXPECT_EQ("1.1", fpga->GetBoardVersion().ToString());
    EXPECT_EQ("DE654321", fpga->GetBoardSerialNumber());
    EXPECT_FALSE(fpga->IsMemoryTestConfigware());
    EXPECT_TRUE(fpga->m_CrcCheckEnabled);
    // 'p' switches to programming mode for the flash read and 'r' leaves it: a single switch there
    // and back for the whole bring-up.
    EXPECT_EQ("pr", m_Trace.ControlBytes());

    const Writes writes = RegisterWrites();
    ASSERT_GE(writes.size(), kStopSequence.size() + 5);
    EXPECT_EQ(kStopSequence, Writes(writes.begin(), writes.begin() + kStopSequence.size()));

    // The identification block in 256-byte reads: fillers 0 first, stale bytes after.
    std::vector<Bytes> reads;
    for (const Bytes& frame : m_Trace.DataFrames())
        if (frame.size() == 260 && frame[0] == 0x03)
            reads.push_back(frame);
    // Each frame is four command bytes plus 256 data bytes, and 256 such reads cover the 64 KiB
    // block that starts at 0x1F0000.
    ASSERT_EQ(256u, reads.size());
    EXPECT_EQ((Bytes{0x03, 0x1F, 0x00, 0x00}), Bytes(reads[0].begin(), reads[0].begin() + 4));
    EXPECT_EQ(Bytes(256, 0), Bytes(reads[0].begin() + 4, reads[0].end()));
    EXPECT_EQ((Bytes{0x03, 0x1F, 0x01, 0x00}), Bytes(reads[1].begin(), reads[1].begin() + 4));
    EXPECT_EQ(0xCB, reads[1][4]); // the first chunk's answer is still in the buffer

    // Echo values 1, 3, 5, ... in register 7 bits 2-9, each read back from 254.
    std::vector<uint32_t> echoes;
    for (const auto& [reg, value] : writes)
        if (reg == 7)
            echoes.push_back(value >> 2);
    ASSERT_GE(echoes.size(), 5u);
    for (std::size_t i = 0; i < echoes.size(); ++i)
        EXPECT_EQ(2 * i + 1, echoes[i]);
    const std::vector<uint32_t> commands = m_Trace.CommandWords();
    // The bring-up ends with the last echo read from register 254, one transaction starting with a
    // zero word, and the read of register 255. The configware is therefore identified only after
    // the echo test has passed.
    EXPECT_EQ(0xFE06u, commands[commands.size() - 3]);
    EXPECT_EQ(0u, commands[commands.size() - 2]);
    EXPECT_EQ(0xFF06u, commands.back());

    m_Trace.Clear();
    fpga->StartModulesIfEnabled();
    EXPECT_EQ(kStartSequence, RegisterWrites());
    for (unsigned slot = 0; slot < 7; ++slot)
        EXPECT_TRUE(Hardware().Fpga().IsSlotEnabled(slot)) << slot;
}

TEST_F(CentralFpgaTest, StopErrorsBeforeTheRestartAreSwallowedQuietly)
{
    // The stop sequence that opens the bring-up now runs into errors. They have to be logged at
    // debug level only, because the restart that follows brings the FPGA back.
    Hardware().Fpga().Stop(); // nothing answers until the FPGA is restarted
    const LogText log;
    auto fpga = MakeFpga();
    EXPECT_TRUE(log.Contains("DEBUG: Unable to stop modules before hard reset; ignoring\n"));
    EXPECT_FALSE(log.Contains("EXCEPTION:"));
}

TEST_F(CentralFpgaTest, TheIdentificationTextRunsToTheEndOfABlockWithoutZero)
{
    // The first four bytes of the block stay as they are and the rest becomes text without a
    // terminating zero. The length is then limited by the block alone: 65536 - 4 = 65532
    // characters.
    uint8_t* block = Hardware().Flash().Data() + 0x1F0000;
    std::fill(block + 4, block + 0x10000, 'A');
    EXPECT_EQ(std::string(65532, 'A'), MakeFpga()->GetBoardSerialNumber());
}

TEST_F(CentralFpgaTest, RegisterTransactionsUseTheRangeOperations)
{
    auto fpga = Started();
    // The thousands of the register number select the operation, and the remainder goes into the
    // high byte of the command: 1006 becomes 0x0609, 2001 becomes 0x0108 and 5 becomes 0x0501.
    // Writes from 2000 up are not followed by status polls.
    fpga->WriteRegister(1006, 0xC);
    fpga->WriteRegister(2001, 0x55);
    fpga->WriteRegister(5, 0x1234);
    const std::vector<std::vector<uint32_t>> sent = m_Trace.SentWords();
    // Each write below 2000 polls through one busy reply to the ready one.
    const std::vector<std::vector<uint32_t>> expected = {{0x0609, 0xC}, {0}, {0}, {0x0108, 0x55},
                                                         {0x0501, 0x1234}, {0}, {0}};
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(0xCu, Hardware().Fpga().WrittenRegister(1006));
    EXPECT_EQ(0x55u, Hardware().Fpga().WrittenRegister(2001));
    EXPECT_EQ(0x1234u, Hardware().Fpga().WrittenRegister(5));

    m_Trace.Clear();
    // A read is a single transaction of three words and needs no poll of its own.
    EXPECT_EQ(48u, fpga->ReadRegister(255));
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{0xFF06, 0, 0}}), m_Trace.SentWords());
}

TEST_F(CentralFpgaTest, RegisterNumbersACommandWordCannotCarryAreRefused)
{
    auto fpga = Started();
    // The command word has one byte for the register, so each range ends at 255: 256, 1256 and
    // 2256 are the first numbers beyond. Reads exist for the lowest range only, so 1000 and 2000
    // are refused there too.
    for (int reg : {256, 300, 999, 1256, 1999, 2256, -1})
        ExpectThrowWithMessage<VeltraneInstrument::InternalCodeException>([&] { fpga->WriteRegister(reg, 1); },
                                                                          "Invalid FPGA register number");
    for (int reg : {256, 1000, 2000, -1})
        ExpectThrowWithMessage<VeltraneInstrument::InternalCodeException>([&] { fpga->ReadRegister(reg); },
                                                                          "Invalid FPGA register number");
    EXPECT_EQ(0u, Transactions());
    // 300 cut to one byte is 44, so this register would hold the value if the number were
    // truncated instead of refused.
    EXPECT_EQ(0u, Hardware().Fpga().WrittenRegister(44));
}

TEST_F(CentralFpgaTest, ReplyStatusesOtherThanDoneFailCheckedTransactions)
{
    auto fpga = Started();
    // Status 5 means busy and 6 an error; any other unexpected value, such as 0, counts as no
    // proper answer. Busy has its own exception type, so callers can tell it apart.
    SetFault("fpgaStatus", 5);
    ExpectThrowWithMessage<HardwareBusyException>([&] { fpga->Nop(); }, "FPGA interface reports that it is busy");
    SetFault("fpgaStatus", 6);
    ExpectThrowWithMessage<HardwareException>([&] { fpga->ReadRegister(1); }, "FPGA interface reports an error");
    // An error status ends the wait with its own message; it is not treated as "not ready yet"
    // until the time runs out.
    ExpectThrowWithMessage<HardwareException>([&] { fpga->WaitReady(100); }, "FPGA interface reports an error");
    SetFault("fpgaStatus", 0);
    for (const auto& call : std::vector<std::function<void()>>{[&] { fpga->ReadStatus(); },
                                                               [&] { fpga->SelectSpiChannel(1, 0); },
                                                               [&] { fpga->WaitReadyDefault(); }})
        ExpectThrowWithMessage<HardwareException>(call, "FPGA interface does not respond properly");
}

TEST_F(CentralFpgaTest, ALostClockAbortsTheRegisterWrite)
{
    auto fpga = Started();
    SetFault("clockLost", true);
    // The write polls in vain, gives up and sends 0xFE as its last transaction. Without this abort
    // the FPGA would stay busy and the Nop below would fail.
    ExpectThrowWithMessage<HardwareBusyException>([&] { fpga->WriteRegister(5, 1); },
                                                  "FPGA interface does not become ready; probably the clock was lost");
    EXPECT_EQ((std::vector<uint32_t>{0xFE}), m_Trace.SentWords().back());
    fpga->Nop(); // the abort ended the busy period

    // Transact sends the same write without waiting for it. The separate WaitReady then reports
    // the plain timeout, as it does not know that a register write was pending.
    uint32_t words[] = {0x0501, 1};
    fpga->Transact(words, 2);
    ExpectThrowWithMessage<HardwareException>([&] { fpga->WaitReady(50); }, "FPGA interface does not become ready");
}

TEST_F(CentralFpgaTest, SupportedBoardAndConfigwarePairs)
{
    // Only the configware revision changes here, and it is read from a register. The board ID and
    // version come from the flash, so the cases below also have to rebuild the flash image.
    Describe({{"fpga", {{"configware", 47}}}});
    EXPECT_TRUE(MakeFpga()->IsMemoryTestConfigware());

    Describe({{"fpga", {{"boardId", 52100}, {"boardVersion", "1.2"}, {"configware", 48}}}});
    Hardware().ResetFlashImage();
    auto fpga = MakeFpga();
    EXPECT_EQ(52100, fpga->GetBoardId());
    EXPECT_FALSE(fpga->IsMemoryTestConfigware());

    // Revision 49 is not accepted for this board, and the message must name the board, its version
    // and the revision.
    Describe({{"fpga", {{"boardId", 52101}, {"boardVersion", "1.1"}, {"configware", 49}}}});
    Hardware().ResetFlashImage();
    ExpectThrowWithMessage<HardwareException>([&] { MakeFpga(); },
                                              "The detected FPGA is not supported by this firmware (detected FPGA "
                                              "board 52101, v1.1, FPGA configware rev.49)");

    // With true the bring-up skips the configware check: the pair refused above is accepted, and
    // register 255 is not read at all.
    m_Trace.Clear();
    EXPECT_FALSE(MakeFpga(true)->IsMemoryTestConfigware());
    for (uint32_t command : m_Trace.CommandWords())
        EXPECT_NE(0xFF06u, command);
}

// Runs the same test once for each fault name given in the instantiation below.
class FpgaPowerUpFault : public SimulatedInstrument, public testing::WithParamInterface<const char*>
{
};

TEST_P(FpgaPowerUpFault, FailsTheBringUp)
{
    SetFault(GetParam(), true);
    ExpectThrowWithMessage<HardwareException>([&] { MakeFpga(); }, "FPGA does not power up");
    // The failed bring-up must not leave the interface in programming mode, or later register
    // transactions would go to the flash.
    EXPECT_TRUE(Io()->IsRegisterMode());
}

INSTANTIATE_TEST_SUITE_P(Faults, FpgaPowerUpFault, testing::Values("fpgaNeverBoots", "echoWrong"));

// On the test clock each echo poll takes 1 ms: the 5000 ms deadline is asked at 1, 2,
// ... ms; the question at 5001 ms is the grace poll and the one at 5002 ms fails.
TEST_F(CentralFpgaTest, ThePowerUpWaitEndsAfterFiveSecondsAndTheGracePoll)
{
    auto fpga = Started();
    const struct
    {
        unsigned wrongEchoes;
        bool powersUp;
    } cases[] = {
        {4996, true}, // the fifth match in a row comes right after the question at 5000 ms
        {4997, true}, // ... after the one at 5001 ms: on the grace poll
        {4998, false},
    };
    for (const auto& test : cases)
    {
        // After n wrong echoes the fifth match comes with poll n + 5: 5001, 5002 and 5003 for the
        // three cases.
        Hardware().Fpga().InjectWrongEcho(0, test.wrongEchoes);
        const LogText log;
        // The test clock keeps running from case to case, so only the difference to this start can
        // be checked.
        const auto start = m_TestClock.Elapsed();
        if (test.powersUp)
        {
            EXPECT_NO_THROW(fpga->WaitForPowerUp()) << test.wrongEchoes;
            continue;
        }
        ExpectThrowWithMessage<HardwareException>([&] { fpga->WaitForPowerUp(); }, "FPGA does not power up");
        // The start and 5002 questions, each 1 ms.
        EXPECT_EQ(std::chrono::milliseconds(5003), m_TestClock.Elapsed() - start);
        EXPECT_TRUE(log.Contains("EXCEPTION: FPGA does not power up\n"));
    }
}

// The simulated boot period in time runs on the same test clock as the driver's wait.
TEST_F(CentralFpgaTest, ATimedBootIsWaitedForUpToTheFiveSeconds)
{
    // 4000 ms lies within the 5000 ms deadline; 6000 ms lies well beyond it, grace poll included.
    for (const auto& [bootMs, powersUp] : {std::pair {4000, true}, std::pair {6000, false}})
    {
        // The description takes microseconds, hence the factor 1000.
        Describe({{"timing", {{"mode", "time"}, {"microseconds", {{"boot", bootMs * 1000}}}}}});
        const auto start = m_TestClock.Elapsed();
        if (powersUp)
        {
            EXPECT_NO_THROW(MakeFpga());
            // The elapsed time must exceed the boot period, which shows that the bring-up really
            // waited for it.
            EXPECT_GT(m_TestClock.Elapsed() - start, std::chrono::milliseconds(bootMs));
        }
        else
            ExpectThrowWithMessage<HardwareException>([&] { MakeFpga(); }, "FPGA does not power up");
    }
}

TEST_F(CentralFpgaTest, CrcCheckedBlocksCompareTheFpgasChecksum)
{
    auto fpga = Started();
    const Crc32 crc;
    std::vector<uint32_t> pattern = {0x000105, 0xFFF, 1, 2, 3, 4, 5, 6, 7, 8};
    // The calls get a copy, so that the original words are still there to compute the expected
    // checksum and to repeat the transfer.
    std::vector<uint32_t> block = pattern;
    // The last argument is the index of the first word covered by the checksum: 1 leaves out the
    // command word here, and 2 leaves out two words in the receive call below.
    fpga->TransmitWithCrc(block.data(), 10, 1);
    const std::vector<uint32_t> commands = m_Trace.CommandWords();
    // Register 253 is read once before the block and once after it, so a checked block takes
    // several transactions.
    EXPECT_EQ(0xFD06u, commands.front());
    EXPECT_EQ(0x000105u, commands[1]);
    EXPECT_EQ(0xFD06u, commands.back());
    EXPECT_EQ(3u, Hardware().Fpga().PatternMemory(0, 3));

    Hardware().Fpga().SetRecorderMemory(0x20, 0xABCD);
    std::vector<uint32_t> recorder(10, 0);
    // The first word carries the address 0x20 above the low command byte. The received data starts
    // at index 2, behind the two leading words.
    recorder[0] = (0x20 << 8) | 7;
    fpga->ReceiveWithCrc(recorder.data(), 10, 2);
    EXPECT_EQ(0xABCDu, recorder[2]);

    SetFault("crcCorruption", true);
    block = pattern;
    try
    {
        fpga->TransmitWithCrc(block.data(), 10, 1);
        FAIL() << "no exception";
    }
    catch (const HardwareException& e)
    {
        // The calculated part can be predicted from the nine words behind the command. The value
        // reported by the FPGA is damaged by the fault, so only the text up to it is compared.
        const std::string prefix = "Data transmit CRC mismatch (calculated: " +
                                   std::to_string(crc.Compute(pattern.data(), 1, 9)) + ", reported by FPGA: ";
        EXPECT_EQ(prefix, e.GetMessage().substr(0, prefix.size()));
        EXPECT_NE(')', e.GetMessage().back());
    }
    recorder.assign(10, 0);
    recorder[0] = (0x20 << 8) | 7;
    try
    {
        fpga->ReceiveWithCrc(recorder.data(), 10, 2);
        FAIL() << "no exception";
    }
    catch (const HardwareException& e)
    {
        // The expected checksum is taken from the buffer after the failed call: the received words
        // stay in it even though the exception was thrown.
        const std::string prefix =
            "Data receive CRC mismatch (calculated: " + std::to_string(crc.Compute(recorder.data(), 2, 8)) + ", ";
        EXPECT_EQ(prefix, e.GetMessage().substr(0, prefix.size()));
    }

    // Without the check a block is one transaction, and the damage goes unnoticed.
    fpga->m_CrcCheckEnabled = false;
    m_Trace.Clear();
    // The fault is still active, so the two calls below would throw if the check were on.
    block = pattern;
    fpga->TransmitWithCrc(block.data(), 10, 1);
    fpga->ReceiveWithCrc(recorder.data(), 10, 2);
    EXPECT_EQ(2u, Transactions());
    EXPECT_EQ(10u, m_Trace.SentWords()[0].size());
}

TEST_F(CentralFpgaTest, ChannelAndSlotArgumentsAreChecked)
{
    auto fpga = Started();
    ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>([&] { fpga->SelectSpiChannel(8, 0); },
                                                                            "Invalid SPI channel index");
    ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>(
        [&] { fpga->SetFrontendEnable(8, true); }, "Invalid front-end index");
    EXPECT_EQ(0u, Transactions());
    // Index 7 is the highest accepted. Switching it off leaves the seven slot bits set by the
    // start sequence, so 0x7F is written again.
    fpga->SetFrontendEnable(7, false);
    EXPECT_EQ(0x7Fu, Hardware().Fpga().WrittenRegister(9));
}

TEST_F(CentralFpgaTest, BoardTemperatureComesFromSensorChannel8)
{
    auto fpga = Started();
    EXPECT_DOUBLE_EQ(35.0, fpga->WaitForTemperatureSensor());
    // The first transaction selects SPI channel 8, which stands in the high byte of the command.
    EXPECT_EQ(0x802u, m_Trace.CommandWords().front());
    // The lowest bit is dropped and the other 13 are a signed number in steps of 0.0625. 0x321 is
    // 801, which leaves 400 steps or 25.0; 0x3FFF leaves all ones, which is -1 step.
    EXPECT_DOUBLE_EQ(25.0, CentralFpga::DecodeTemperature(0x321));
    EXPECT_DOUBLE_EQ(-0.0625, CentralFpga::DecodeTemperature(0x3FFF));

    // The wait has to end with an error when the sensor never reports a value.
    SetFault("boardTemperatureNeverReady", true);
    ExpectThrowWithMessage<HardwareException>([&] { fpga->WaitForTemperatureSensor(); },
                                              "Temperature sensor does not get ready");
}

TEST_F(CentralFpgaTest, ProbingReadsTheThreeIdentificationWordsOfEachSlot)
{
    auto fpga = Started();
    EXPECT_EQ(ModuleProbingData(52111, 257, 256), fpga->ProbeModule(0));
    EXPECT_EQ(ModuleProbingData(52121, 257, 256), fpga->ProbeModule(1));
    EXPECT_EQ(ModuleProbingData(52131, 257, 256), fpga->ProbeModule(3));
    EXPECT_EQ(ModuleProbingData(52420, 257, 256), fpga->ProbeModule(6));

    m_Trace.Clear();
    EXPECT_TRUE(fpga->ProbeModule(7).IsNotPresent()); // slot 6 is empty
    // Counts the two-word select commands for channel 7 that carry 0x11. There are three, one for
    // each identification word, so an empty slot does not cut the probing short.
    unsigned selects = 0;
    for (const std::vector<uint32_t>& words : m_Trace.SentWords())
        if (words.size() == 2 && words[0] == 0x0702)
            selects += words[1] == 0x11 ? 1 : 0;
    EXPECT_EQ(3u, selects);
}

TEST_F(CentralFpgaTest, AModuleThatStaysBusyIsNotPresent)
{
    // A busy answer that never ends is taken as an absent module; probing must return normally and
    // not throw.
    Describe({{"slots", {{{"kind", "generator"}, {"faults", {{"commandBusy", -1}}}}}}});
    auto fpga = Started();
    EXPECT_TRUE(fpga->ProbeModule(1).IsNotPresent());
}

TEST_F(CentralFpgaTest, ResetRestartsTheFpgaWithoutANewIdentification)
{
    auto fpga = Started();
    // Switched off beforehand to show that Reset turns the check on again.
    fpga->m_CrcCheckEnabled = false;
    fpga->Reset();
    EXPECT_TRUE(fpga->m_CrcCheckEnabled);
    EXPECT_EQ("pr", m_Trace.ControlBytes());
    Writes writes;
    // Register 7 carries the echo values of the power-up test. They are left out here, so that the
    // stop and start sequences can be compared directly.
    for (const auto& write : RegisterWrites())
        if (write.first != 7)
            writes.push_back(write);
    Writes expected = kStopSequence;
    expected.insert(expected.end(), kStartSequence.begin(), kStartSequence.end());
    EXPECT_EQ(expected, writes);
    // No read of register 255 and no 260-byte flash frame: the board and configware data from the
    // bring-up are kept.
    for (uint32_t command : m_Trace.CommandWords())
        EXPECT_NE(0xFF06u, command) << Hex(command);
    for (const Bytes& frame : m_Trace.DataFrames())
        EXPECT_NE(260u, frame.size());
}

namespace
{

// A word-level FPGA that answers every transaction "done" and each echo read from
// register 254 as its script says: the value written to register 7, or a wrong one.
// In programming mode it answers flash reads with zeros.
struct ScriptedEcho
{
    // One entry for each echo read, in order; reads beyond the end of the list get a wrong echo.
    std::vector<bool> matches;
    std::size_t echoReads = 0;
    uint32_t echoValue = 0;
    // Kept in the shared script because the control device sets it and the data device acts on it.
    bool programming = false;
};

// Write prepares the complete answer and the following Read hands it out, so the two must come in
// pairs. One instance serves the control path and one the data path; both refer to the same
// script, which they do not own and which must outlive them.
class ScriptedEchoDevice : public VeltraneInstrument::PlatformDevice
{
public:
    ScriptedEchoDevice(ScriptedEcho& script, bool control) : m_Script(script), m_Control(control) {}

    ssize_t Write(const void* data, std::size_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Starts with zeros in the length of the request; in programming mode it stays like this,
        // which is what makes the flash look empty.
        m_Answer.assign(count, 0);
        // 'p' enters programming mode and any other control byte leaves it.
        if (m_Control)
            m_Script.programming = bytes[0] == 'p';
        else if (!m_Script.programming && count >= 8)
        {
            // Words are sent with the highest byte first and the command fits in the lower half of
            // word 0, hence bytes 2 and 3. The length check above guarantees that the value bytes
            // 4-7 exist.
            const uint32_t command = uint32_t(bytes[2]) << 8 | bytes[3];
            const uint32_t value = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7];
            if (command == 0x0701)
                m_Script.echoValue = value;
            if (command == 0xFE06 && count == 12)
            {
                const bool match = m_Script.echoReads < m_Script.matches.size() && m_Script.matches[m_Script.echoReads];
                ++m_Script.echoReads;
                // The echo value starts at bit 2 of the register, so flipping this bit changes its
                // lowest bit: a written 4 (echo value 1) comes back as 0.
                const uint32_t echo = match ? m_Script.echoValue : m_Script.echoValue ^ 0x4;
                for (int i = 0; i < 4; ++i)
                    m_Answer[8 + i] = static_cast<uint8_t>(echo >> (24 - 8 * i));
            }
        }
        // Needs at least one whole word in each register transaction, as byte 3 is set without a
        // length check.
        if (!m_Control && !m_Script.programming)
            m_Answer[3] = 3; // status "done" in word 0
        return static_cast<ssize_t>(count);
    }

    ssize_t Read(void* data, std::size_t count) override
    {
        // Limited to the stored answer, so a longer read does not run past its end.
        std::copy_n(m_Answer.begin(), std::min(count, m_Answer.size()), static_cast<uint8_t*>(data));
        return static_cast<ssize_t>(count);
    }

private:
    ScriptedEcho& m_Script;
    bool m_Control;
    Bytes m_Answer;
};

} // namespace

TEST(CentralFpgaEcho, NeedsFiveMatchesInARow)
{
    ScriptedEcho script;
    // Four matches, a miss, then five matches. The miss must restart the count, so the wait ends
    // at read 4 + 1 + 5 = 10; a plain total would have ended it at read 6. The last entry is not
    // reached.
    script.matches = {true, true, true, true, false, true, true, true, true, true, false};
    // IoAccess opens its devices through this function, and the path tells the control device from
    // the data device. The script is captured by reference and declared first, so it is destroyed
    // after everything that uses it.
    auto io = std::make_shared<IoAccess>([&script](const std::string& path) {
        return std::make_unique<ScriptedEchoDevice>(script, path == "/dev/ksm7100ctrl");
    });
    auto programmer = std::make_shared<EpcqProgrammer>(std::make_shared<EpcqAccess>(io));
    // The zero-filled flash gives board ID 0, so the check for supported boards is skipped with
    // true.
    CentralFpga fpga(io, programmer, true);
    EXPECT_EQ(10u, script.echoReads);
    EXPECT_EQ(0u, fpga.GetBoardId());
}
