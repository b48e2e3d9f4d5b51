// The configuration flash's command set against the simulated EPCQ flash.
#include "common/HardwareException.h"
#include "ExpectException.h"
#include "SimulatedInstrument.h"

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneInstrument::HardwareException;

namespace
{

// Sends the flash access commands to the simulated EPCQ flash and checks both the frames that went
// out and the memory they leave behind. The flash is in programming mode before a test body
// starts. Commands() gives the frames sent since the trace was last cleared, while Image() points
// straight into the simulated memory, so a test can set up or inspect contents without any
// command. SetCapacityCode() changes the device ID answer, on which the device size and the
// support for protection bits and the default configuration depend.
class EpcqAccessTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        Flash()->EnterProgrammingMode();
        // Cleared after the mode switch, so that exact comparisons see no frames from entering
        // programming mode.
        m_Trace.Clear();
    }

    static void SetCapacityCode(int code) { Describe({{"flash", {{"capacityCode", code}}}}); }

    // The data frames sent, without the status polls.
    std::vector<Bytes> Commands() const
    {
        // The number of polls depends on how long the flash reports busy, so exact comparisons are
        // possible only once these two-byte frames are dropped.
        std::vector<Bytes> commands;
        for (const Bytes& frame : m_Trace.DataFrames())
            if (frame != Bytes{0x05, 0})
                commands.push_back(frame);
        return commands;
    }

    uint8_t* Image() { return Hardware().Flash().Data(); }
};

const char* const kProtectionNotImplemented = "Writing block protection bits is not implemented for this device";

} // namespace

TEST_F(EpcqAccessTest, ReadsGoInChunksOf256BytesWithTheLastAnswerAsFillers)
{
    uint8_t data[300];
    // 300 bytes need two reads: 256 from 0x1F0000 and 44 from 0x1F0100. The first frame is 4
    // command bytes plus 256 fillers, 260 in all.
    Flash()->Read(0x1F0000, 300, data);
    const std::vector<Bytes> frames = m_Trace.DataFrames();
    ASSERT_EQ(2u, frames.size());
    Bytes first = {0x03, 0x1F, 0x00, 0x00};
    first.resize(260, 0);
    EXPECT_EQ(first, frames[0]);
    Bytes second = {0x03, 0x1F, 0x01, 0x00};
    // The fillers of the second frame repeat the first 44 bytes of the previous answer, so this
    // frame depends on what the flash returned.
    second.insert(second.end(), data, data + 44);
    EXPECT_EQ(second, frames[1]);
    EXPECT_EQ((Bytes{0xCB, 0x85, 0x01, 0x01, 'D', 'E'}), Bytes(data, data + 6));
    EXPECT_EQ(Bytes(Image() + 0x1F0000, Image() + 0x1F0000 + 300), Bytes(data, data + 300));
}

TEST_F(EpcqAccessTest, CapacityCodesGiveTheDeviceSize)
{
    EXPECT_EQ(21, Flash()->ReadDeviceId());
    // The size is two to the power of the code: 21 gives 2097152 bytes and 24 gives 16777216.
    EXPECT_EQ(2097152u, Flash()->GetDeviceSize());
    SetCapacityCode(24);
    EXPECT_EQ(16777216u, Flash()->GetDeviceSize());
    SetCapacityCode(26);
    ExpectThrowWithMessage<HardwareException>([&] { Flash()->GetDeviceSize(); },
                                              "Unknown FPGA configuration device ID (26)");
    SetCapacityCode(0);
    ExpectThrowWithMessage<HardwareException>(
        [&] { Flash()->GetDeviceSize(); }, "Unknown FPGA configuration device ID (0 - probably the connection is broken)");
}

TEST_F(EpcqAccessTest, BlockProtectionIsWrittenAfterAWriteEnable)
{
    Flash()->WriteBlockProtectionBits(true, false, false, true);
    // The ID is read first, and the write enable 0x06 must directly precede the status write 0x01.
    const std::vector<Bytes> expected = {{0x9F, 0, 0, 0}, {0x06}, {0x01, 0x26}};
    EXPECT_EQ(expected, Commands());
    EXPECT_EQ(Bytes({0x05, 0}), m_Trace.DataFrames().back()); // the wait for the write cycle
    const auto bits = Flash()->ReadBlockProtectionBits();
    EXPECT_TRUE(bits->m_P0);
    EXPECT_FALSE(bits->m_P1);
    EXPECT_FALSE(bits->m_P2);
    EXPECT_TRUE(bits->m_P3);
    ExpectThrowWithMessage<HardwareException>([&] { Flash()->CheckNotProtected(); },
                                              "FPGA configuration memory is protected");

    Flash()->ClearBlockProtection();
    // Has to return without throwing now that the bits are cleared.
    Flash()->CheckNotProtected();
    // The mask 0x3D leaves out bit 1, which is set in the 0x26 written above.
    EXPECT_EQ(0x00, Flash()->ReadStatus() & 0x3D);

    SetCapacityCode(23);
    ExpectThrowWithMessage<HardwareException>([&] { Flash()->SetBlockProtection(); }, kProtectionNotImplemented);
    ExpectThrowWithMessage<HardwareException>([&] { Flash()->ReadBlockProtectionBits(); }, kProtectionNotImplemented);
}

TEST_F(EpcqAccessTest, PageWritesSkipBlankPagesOnRequest)
{
    Flash()->EraseSector(0x30000);
    std::vector<uint8_t> block(0x10000, 0xFF);
    // Byte 300 lies in the second 256-byte page of the sector, so the one page expected starts at
    // 0x30100, sent as 03 01 00.
    block[300] = 0x5A;
    m_Trace.Clear();
    Flash()->WritePages(0x30000, 0x10000, block.data(), true);
    std::vector<Bytes> pages;
    // Write enables are among the commands too, so the pages are picked out by the program opcode
    // 0x02.
    for (const Bytes& frame : Commands())
        if (frame[0] == 0x02)
            pages.push_back(frame);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ((Bytes{0x02, 0x03, 0x01, 0x00}), Bytes(pages[0].begin(), pages[0].begin() + 4));
    EXPECT_EQ(260u, pages[0].size());
    EXPECT_EQ(0x5A, Image()[0x30000 + 300]);

    m_Trace.Clear();
    Flash()->WritePages(0x30000, 0x10000, block.data(), false);
    std::size_t writes = 0;
    for (const Bytes& frame : Commands())
        writes += frame[0] == 0x02 ? 1 : 0;
    // Without skipping, the 0x10000 bytes take 256 page writes, although 255 of those pages are
    // blank.
    EXPECT_EQ(256u, writes);
}

TEST_F(EpcqAccessTest, ErasesNeedTheWriteEnableAndEndErased)
{
    // Both sectors are marked directly in memory. The sector erase may clear just the first mark,
    // and the bulk erase then has to remove the other.
    Image()[0x20000] = 0;
    Image()[0x10000] = 0;
    Flash()->EraseSector(0x20000);
    EXPECT_EQ(0xFF, Image()[0x20000]);
    EXPECT_EQ(0, Image()[0x10000]);
    const std::vector<Bytes> expected = {{0x06}, {0xD8, 0x02, 0x00, 0x00}};
    EXPECT_EQ(expected, Commands());
    Flash()->BulkErase();
    EXPECT_EQ(0xFF, Image()[0x10000]);
}

TEST_F(EpcqAccessTest, AFlashThatStaysBusyIsGivenUp)
{
    // The wait for the end of the erase has to finish with an exception instead of polling
    // forever.
    SetFault("flashBusyStuck", true);
    ExpectThrowWithMessage<HardwareException>([&] { Flash()->EraseSector(0); },
                                              "FPGA configuration memory does not become ready");
}

TEST_F(EpcqAccessTest, DefaultConfigurationOnlyForThe4MiBDevice)
{
    // The simulated device starts with code 21, that is 2 MiB, and is refused. Code 22 below makes
    // it 4 MiB.
    ExpectThrowWithMessage<HardwareException>(
        [&] { Flash()->WriteDefaultConfiguration(); },
        "Writing default FPGA memory configuration is not implemented for this device");
    SetCapacityCode(22);
    m_Trace.Clear();
    Flash()->WriteDefaultConfiguration();
    const std::vector<Bytes> expected = {{0x9F, 0, 0, 0}, {0x06}, {0xB1, 0xFF, 0x8F}};
    EXPECT_EQ(expected, Commands());
    // Reading the register back shows that the value took effect in the flash, not just that it
    // was sent.
    const auto configuration = Flash()->ReadConfigurationRegister();
    EXPECT_EQ(8u, configuration->m_DummyCycles);
    EXPECT_FALSE(configuration->m_Flag);
}
