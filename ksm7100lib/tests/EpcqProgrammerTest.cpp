// The configuration flash programmer against the simulated flash: round trips of whole
// images, sector ranges, verification results, refused files, and the FPGA starting
// (or not) from what was programmed.
#include "common/FileIoException.h"
#include "common/HardwareException.h"
#include "ExpectException.h"
#include "SimulatedInstrument.h"
#include "testsupport/SimulationSandbox.h"

#include <fstream>
#include <random>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneInstrument::FileIoException;
using VeltraneInstrument::HardwareException;

namespace
{

// Writes raw images to temporary files, runs the programmer on them and compares file, simulated
// flash memory and the opcodes sent. The flash holds each byte bit-reversed against the file, so
// FlashSector() reverses its copy back before a comparison. Image() makes repeatable contents,
// File() stores them, and Changes() and ErasedSectors() condense the trace to the steps that alter
// the flash. Tests start in programming mode and must enter register mode before an FPGA can start
// from what was programmed.
constexpr uint32_t kSector = 0x10000;

const char* const kNothingInRange = "The file holds no data for the selected sector range";
const char* const kNotGranular = "Cannot access file in sector granularity";

// Works on its own copy, as ReverseBits changes the buffer in place. Reversing twice restores the
// original, so the same helper converts from file to flash form and back.
Bytes Reversed(Bytes bytes)
{
    EpcqProgrammer::ReverseBits(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// A raw image of `sectors` sectors: random configuration data, and in sector 31 the
// identification block of board 52101 v1.1 (stored in the flash as it is, so the file
// holds it bit-reversed).
Bytes Image(uint32_t sectors)
{
    // The fixed seed makes images repeatable: Image(1) equals the first sector of Image(32).
    std::mt19937 random(7);
    Bytes image(sectors * kSector);
    for (uint8_t& byte : image)
        byte = static_cast<uint8_t>(random());
    // Sector 31 exists only in images of at least 32 sectors; shorter ones are random throughout.
    if (sectors >= 32)
    {
        Bytes block(kSector, 0xFF);
        // 0xCB85 is 52101, followed by the version bytes 1 and 1 and the zero-terminated serial
        // number.
        const Bytes id = {0xCB, 0x85, 0x01, 0x01, 'D', 'E', '6', '5', '4', '3', '2', '1', 0};
        std::copy(id.begin(), id.end(), block.begin());
        // The programmer reverses the bits once more on the way to the flash, which puts the
        // identification there in plain form. The 0xFF filling is the same either way.
        block = Reversed(block);
        std::copy(block.begin(), block.end(), image.begin() + 31 * kSector);
    }
    return image;
}

class EpcqProgrammerTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        Programmer()->EnterProgrammingMode();
        m_Trace.Clear();
    }

    std::string File(const Bytes& content)
    {
        // The running number keeps the files of one test apart.
        const std::string path = m_Directory + "/image" + std::to_string(m_Files++) + ".rpd";
        // The temporary stream is closed at the end of this statement, so the content is complete
        // on disk before the path is handed out.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
        return path;
    }

    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // The flash contents of a sector as a file holds them.
    Bytes FlashSector(uint32_t sector)
    {
        // The bytes are copied before they are reversed, so looking at a sector never alters the
        // simulated flash.
        const uint8_t* data = Hardware().Flash().Data() + sector * kSector;
        return Reversed(Bytes(data, data + kSector));
    }

    // The opcodes of the frames that change the flash: status write, erases, programs.
    std::string Changes() const
    {
        // One letter per frame in the order sent: S status write, B bulk erase, E sector erase, W
        // page program. Clearing the protection, erasing one sector and writing two pages reads
        // "SEWW".
        std::string changes;
        for (const Bytes& frame : m_Trace.DataFrames())
            if (frame[0] == 0x01 || frame[0] == 0xC7 || frame[0] == 0xD8 || frame[0] == 0x02)
                changes += frame[0] == 0x01 ? 'S' : frame[0] == 0xC7 ? 'B' : frame[0] == 0xD8 ? 'E' : 'W';
        return changes;
    }

    std::vector<uint32_t> ErasedSectors() const
    {
        std::vector<uint32_t> sectors;
        for (const Bytes& frame : m_Trace.DataFrames())
            if (frame[0] == 0xD8)
                sectors.push_back(frame[1]);
        return sectors;
    }

    // googletest builds a new fixture for each test, so the directory and the file count start
    // afresh.
    std::string m_Directory = SimulationSandbox::MakeTemporaryDirectory();
    int m_Files = 0;
};

} // namespace

TEST(EpcqProgrammer, ReverseBitsMirrorsEachByte)
{
    Bytes bytes = {0x01, 0x6A, 0xFF, 0x01};
    // Offset 1 and length 2 touch just the middle bytes: 0x6A, binary 01101010, becomes 01010110,
    // which is 0x56. The outer 0x01 bytes show that the limits are kept.
    EpcqProgrammer::ReverseBits(bytes.data(), 1, 2);
    EXPECT_EQ((Bytes{0x01, 0x56, 0xFF, 0x01}), bytes);
    EXPECT_EQ((Bytes{0x80}), Reversed({0x01}));
}

TEST_F(EpcqProgrammerTest, A2MiBImageRoundTripsAndTheFpgaStartsFromIt)
{
    // 32 sectors of 64 KiB fill the 2 MiB device exactly, which is why one bulk erase replaces the
    // sector erases.
    const Bytes image = Image(32);
    const std::string file = File(image);
    Programmer()->Program(file);
    EXPECT_EQ("SB", Changes().substr(0, 2)); // protection cleared, one bulk erase, then page writes
    EXPECT_EQ(std::string::npos, Changes().find('E'));
    EXPECT_TRUE(Programmer()->Verify(file));
    EXPECT_EQ(image[12345], FlashSector(0)[12345]);

    const std::string dump = m_Directory + "/dump.rpd";
    Programmer()->Dump(dump);
    EXPECT_EQ(image, ReadFile(dump));

    // The FPGA is stopped in programming mode and has to be running again before its registers can
    // be read.
    Programmer()->EnterRegisterMode();
    auto fpga = MakeFpga();
    EXPECT_EQ(52101, fpga->GetBoardId());
    EXPECT_EQ("DE654321", fpga->GetBoardSerialNumber());
}

TEST_F(EpcqProgrammerTest, AnErasedConfigurationDoesNotStart)
{
    // Both ends of the range are inclusive, so this covers 31 sectors and leaves sector 31 alone.
    Programmer()->SetSectorRange(0, 30);
    Programmer()->Program(File(Bytes(31 * kSector, 0xFF)));
    std::vector<uint32_t> expected(31);
    for (uint32_t sector = 0; sector < 31; ++sector)
        expected[sector] = sector;
    // A range short of the whole device is erased sector by sector in ascending order, without a
    // bulk erase that would also wipe sector 31.
    EXPECT_EQ(expected, ErasedSectors());
    EXPECT_EQ(std::string::npos, Changes().find('B'));
    EXPECT_EQ(std::string::npos, Changes().find('W')); // blank pages are skipped
    Programmer()->EnterRegisterMode();
    ExpectThrowWithMessage<HardwareException>([&] { MakeFpga(); }, "FPGA does not power up");
}

TEST_F(EpcqProgrammerTest, TheLastSectorAloneIsErasedAndWrittenAlone)
{
    const Bytes before = FlashSector(3);
    const Bytes image = Image(32);
    Programmer()->SetSectorRange(31, 31);
    // Apart from the identification in its first page, sector 31 of the image is all 0xFF. With
    // this flag the blank pages are written as well, giving 65536 / 256 = 256 page writes.
    Programmer()->m_ProgramBlankPages = true;
    Programmer()->Program(File(image));
    EXPECT_EQ(std::vector<uint32_t>{0x1F}, ErasedSectors());
    EXPECT_EQ("SE" + std::string(256, 'W'), Changes());
    EXPECT_EQ(before, FlashSector(3));
    // The range selects the same addresses in file and flash: sector 31 comes from offset 31 *
    // 65536 of the file, not from its start.
    EXPECT_EQ(Bytes(image.begin() + 31 * kSector, image.end()), FlashSector(31));
}

TEST_F(EpcqProgrammerTest, SectorsBeyondAShortFileStayErased)
{
    const Bytes image = Image(2);
    const std::string file = File(image);
    Programmer()->Program(file);
    EXPECT_EQ(Bytes(image.begin() + kSector, image.end()), FlashSector(1));
    // The range still covers the whole device, so sectors past the end of the file are erased but
    // get no data.
    EXPECT_EQ(Bytes(kSector, 0xFF), FlashSector(2));
    EXPECT_TRUE(Programmer()->Verify(file)); // it ends on a sector boundary inside the range
}

TEST_F(EpcqProgrammerTest, AnImageLargerThanTheDeviceDoesNotWrapRound)
{
    // The file is 3 MiB for a 2 MiB device. If addresses wrapped, sector 32 of the file would end
    // up in sector 0, which is compared below.
    Bytes image = Image(48);
    const std::string file = File(image);
    Programmer()->Program(file);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + kSector), FlashSector(0));
    EXPECT_TRUE(Programmer()->Verify(file));
}

TEST_F(EpcqProgrammerTest, VerifyReportsTheFirstMismatch)
{
    Programmer()->m_Verbose = true;
    Programmer()->SetSectorRange(1, 1);
    Bytes image = Image(3);
    // Just sector 1 of the file is made to match. Sectors 0 and 2 stay random, so the check also
    // shows that verifying keeps to the selected range.
    std::copy_n(FlashSector(1).begin(), kSector, image.begin() + kSector);
    const std::string matching = File(image);
    EXPECT_TRUE(Programmer()->Verify(matching));

    // Address 70000 is 4464 bytes into sector 1. The file byte 0x01 is reported as 0x80 because
    // the comparison uses the flash's bit order.
    Hardware().Flash().Data()[70000] = 0x00;
    image[70000] = 0x01;
    // A second difference right behind the first must not be reported.
    image[70001] ^= 0xFF;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Programmer()->Verify(File(image)));
    EXPECT_EQ("Verifying sector 1 (address 65536..131072)...\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("Mismatch detected at address 70000, expected 0x80 but read 0x0\n",
              testing::internal::GetCapturedStderr());

    // A matching sector followed by a partial one.
    Bytes partial = FlashSector(0);
    // Sector 0 matches and 100 bytes follow. Verifying must throw for the incomplete sector
    // instead of returning true for the part that matched.
    partial.resize(kSector + 100, 0);
    Programmer()->m_Verbose = false;
    // With the range still at sector 1 alone, the matching sector 0 would not be part of the
    // check.
    Programmer()->ResetSectorRange();
    ExpectThrowWithMessage<FileIoException>([&] { Programmer()->Verify(File(partial)); }, kNotGranular);
}

TEST_F(EpcqProgrammerTest, VerifyingNothingOfTheRangeIsAFailure)
{
    // An empty file, a file ending before the range starts, and one reaching sector 3 when sector
    // 31 is asked for. Nothing is compared in these cases, and that must not count as a match.
    const std::vector<std::pair<Bytes, uint32_t>> cases = {{{}, 0}, {Image(1), 5}, {Image(4), 31}};
    for (const auto& [content, first] : cases)
    {
        Programmer()->SetSectorRange(first, 31);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Programmer()->Verify(File(content))) << content.size() << " from " << first;
        EXPECT_EQ(std::string(kNothingInRange) + "\n", testing::internal::GetCapturedStderr());
    }
}

TEST_F(EpcqProgrammerTest, FilesThatCannotBeProgrammedLeaveTheFlashUntouched)
{
    const Bytes before = FlashSector(0);
    // Content, first and last sector, and the message expected. The third case has its range the
    // wrong way round, 5 to 2, and counts as empty; 0xFFFFFFFF leaves the end of the range open.
    const std::vector<std::tuple<Bytes, uint32_t, uint32_t, std::string>> cases = {
        {{}, 0, 0xFFFFFFFF, kNothingInRange},
        {Image(1), 31, 31, kNothingInRange},
        {Image(3), 5, 2, kNothingInRange},
        {Bytes(kSector + 100, 0), 0, 0xFFFFFFFF, kNotGranular},
    };
    for (const auto& [content, first, last, message] : cases)
    {
        Programmer()->SetSectorRange(first, last);
        const std::string file = File(content);
        ExpectThrowWithMessage<FileIoException>([&] { Programmer()->Program(file); }, message);
    }
    ExpectThrowWithMessage<FileIoException>([&] { Programmer()->Program(m_Directory + "/missing.rpd"); },
                                            "Cannot open file for reading");
    // No status write, erase or program went out, so the files are refused before the old
    // configuration is given up.
    EXPECT_EQ("", Changes());
    EXPECT_EQ(before, FlashSector(0));
    ExpectThrowWithMessage<FileIoException>([&] { Programmer()->Dump(m_Directory + "/missing/dump.rpd"); },
                                            "Cannot open file for writing");
}

TEST_F(EpcqProgrammerTest, AProtectedFlashIsUnprotectedBeforeItIsErased)
{
    Flash()->SetBlockProtection();
    const std::string file = File(Image(32));
    Programmer()->Program(file);
    // A flash ignores erases and writes to protected sectors, so the contents could not match the
    // file if the protection were still set.
    EXPECT_TRUE(Programmer()->Verify(file));
}

TEST_F(EpcqProgrammerTest, EveryOperationRequiresTheStoppedFpgaAndASupportedDevice)
{
    const std::string file = File(Image(1));
    const std::string dump = m_Directory + "/dump.rpd";
    // The calls are kept in a list so that the same three can be run against both refusals.
    const std::vector<std::function<void()>> operations = {[&] { Programmer()->Dump(dump); },
                                                           [&] { Programmer()->Verify(file); },
                                                           [&] { Programmer()->Program(file); }};
    Programmer()->EnterRegisterMode();
    m_Trace.Clear();
    for (const auto& operation : operations)
        ExpectThrowWithMessage<HardwareException>(operation, "Cannot continue operation because FPGA is not stopped");
    // The refusal comes before any frame is sent, and before the dump file is created.
    EXPECT_TRUE(m_Trace.DataFrames().empty());
    EXPECT_FALSE(std::ifstream(dump).good());

    // Back in programming mode, the operations pass the first check and get as far as the one for
    // the device.
    Programmer()->EnterProgrammingMode();
    Describe({{"flash", {{"capacityCode", 25}}}});
    for (const auto& operation : operations)
        ExpectThrowWithMessage<HardwareException>(operation,
                                                  "The detected configuration device is not supported by this operation");

    // This device gets past the support check, but programming has to clear the block protection
    // first, and that is not available for code 23.
    Describe({{"flash", {{"capacityCode", 23}}}});
    ExpectThrowWithMessage<HardwareException>([&] { Programmer()->Program(file); },
                                              "Writing block protection bits is not implemented for this device");
}
