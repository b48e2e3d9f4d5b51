// The built ksm7100flash run as a user runs it, on a simulated instrument of its own in
// a temporary directory.
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/hardware/EpcqAccess.h"
#include "ksm7100lib/hardware/EpcqProgrammer.h"
#include "ksm7100lib/hardware/IoAccess.h"
#include "platform/simulation/SimulationDescription.h"
#include "ProgramRun.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using Ksm7100FlashTest::ProgramRun;
using Bytes = std::vector<std::uint8_t>;

namespace
{

constexpr std::size_t kSector = 65536;
constexpr std::size_t kDeviceSize = 32 * kSector; // the default simulated flash: 2 MiB

// Mirrors the bits of a byte, bit 0 to bit 7 and so on: 0x01 becomes 0x80, and 0xCB (11001011)
// becomes 0xD3 (11010011). Applying it twice gives the byte back, so it converts between file
// order and flash order in both directions.
std::uint8_t Reversed(std::uint8_t byte)
{
    std::uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit)
        result |= ((byte >> bit) & 1) << (7 - bit);
    return result;
}

// A file that cannot be opened gives an empty vector, not an exception, so callers notice it
// through their size or content checks.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A full-size image that differs from the simulated instrument's default flash in every
// sector, with some blank (all ones) pages among its data.
Bytes TestImage(std::uint8_t seed)
{
    Bytes image(kDeviceSize);
    // The term i * 7 alone repeats every 256 bytes; i / 4099 shifts the pattern about once every 4
    // KiB, so that data written to a wrong page or sector is likely to show. With seed 1, byte
    // 5000 is 35000 + 1 + 1 = 35002, cut to 0xBA. Different small seeds give different data bytes
    // at the same place.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 4099 + seed);
    // Every fifth 256-byte page is blanked, starting with page 0, so each sector mixes blank pages
    // with data pages.
    for (std::size_t page = 0; page < image.size() / 256; page += 5)
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(page * 256), 256, 0xFF);
    return image;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Copies count whole sectors starting at sector first. Nothing checks the range, so bytes must
// hold at least first + count sectors; asking for sector 31 needs a full-size image.
Bytes Sectors(const Bytes& bytes, std::size_t first, std::size_t count)
{
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(first * kSector);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count * kSector));
}

// The image with a last sector that puts into the flash the identification block of
// board 52100, version 1.0, serial "DE987654" (the flash holds it without bit reversal).
Bytes WithIdentificationBlock(Bytes image)
{
    // The first two bytes are the board number, high byte first: 0xCB * 256 + 0x84 = 51968 + 132 =
    // 52100. The version bytes 1 and 0 follow, then the serial number with a closing zero.
    const Bytes block = {0xCB, 0x84, 0x01, 0x00, 'D', 'E', '9', '8', '7', '6', '5', '4', 0x00};
    // The rest of the sector is set to the erased value, so only the block itself differs from an
    // empty sector. Sector 31 starts at 31 * 65536 = 2031616.
    std::fill(image.begin() + 31 * kSector, image.end(), 0xFF);
    // The tool reverses the bits between file and flash, so the block is reversed here to arrive
    // in the flash in plain order; 0xCB is stored in the file as 0xD3.
    for (std::size_t i = 0; i < block.size(); ++i)
        image[31 * kSector + i] = Reversed(block[i]);
    return image;
}

// Gives lowercase digits without padding or prefix, so 1 becomes "1" and not "01". The unsigned
// parameter matters: a std::uint8_t sent straight to the stream would print as a character.
std::string Hex(unsigned value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// Gives each test a scratch directory with an instrument directory inside it. Run() reads
// m_Simulation at each call, so successive runs share the state of one instrument, and a test can
// switch to another by assigning that member.
class FlashToolProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Scratch = Ksm7100Test::SimulationSandbox::MakeTemporaryDirectory();
        // The instrument's directory is only named here, not created, so a test's first run can
        // start without one.
        m_Simulation = m_Scratch + "/instrument";
    }

    void TearDown() override
    {
        // Setting the variable to any value, even an empty one, keeps the directory for
        // inspection. Only the scratch directory is removed, so an instrument that a test chose
        // elsewhere stays.
        if (std::getenv("KSM7100_KEEP_SANDBOX") == nullptr)
            std::filesystem::remove_all(m_Scratch);
    }

    ProgramRun Run(const std::vector<std::string>& arguments) const
    {
        return ProgramRun::Start(KSM7100FLASH_PROGRAM, arguments, m_Simulation, m_Scratch);
    }

    // A file of the test, outside the simulated instrument's directory.
    std::string File(const std::string& name) const { return m_Scratch + "/" + name; }

    // The whole flash as the tool dumps it.
    Bytes Dump()
    {
        // Each call overwrites the same dump.bin, which is why the content is returned as bytes: a
        // test can hold a "before" and an "after" side by side.
        const ProgramRun run = Run({"-d", File("dump.bin")});
        // This has to be EXPECT, since the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(0, run.m_ExitStatus) << run.m_Err;
        return ReadBytes(File("dump.bin"));
    }

    // Changes the simulated instrument's description (a JSON merge patch).
    void Describe(const nlohmann::json& patch) const
    {
        // A test may describe the instrument before any run, when its directory does not exist
        // yet.
        std::filesystem::create_directories(m_Simulation);
        const VeltraneSimulation::SimulationDescription description(m_Simulation);
        // Loading, merging and saving keeps the settings the patch does not name. Under merge
        // patch rules objects are merged key by key, arrays are replaced whole and a null removes
        // its key.
        nlohmann::json changed = description.Load();
        changed.merge_patch(patch);
        description.Save(changed);
    }

    // Returns the full path, so that the call can stand directly in an argument list.
    std::string WriteFile(const std::string& name, const Bytes& bytes) const
    {
        WriteBytes(File(name), bytes);
        return File(name);
    }

    // Gives an empty string when there is no log, so checks that a command is absent also hold for
    // an instrument that was never set up.
    std::string CommandsLog() const { return ReadText(m_Simulation + "/commands.log"); }

    std::string m_Scratch;
    std::string m_Simulation;
};

} // namespace

TEST_F(FlashToolProgramTest, HelpTouchesNoHardware)
{
    // An exact help word wins over unknown options, surplus files and even the place of the -f
    // value, as in "-p -f -h". The grouped "-vh" gets there through the parser instead, and so
    // needs a valid line with a file.
    const std::vector<std::vector<std::string>> lines = {
        {"-h"}, {"--help"}, {"--bogus", "-h"}, {"-c", "-h", "a.bin", "b.bin"}, {"-vh", "image.bin"}, {"-p", "-f", "-h"},
    };
    for (const auto& arguments : lines)
    {
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(0, run.m_ExitStatus) << arguments.front();
        // rfind with position 0 can only match at the very start, so this tests that the output
        // begins with the caption.
        EXPECT_EQ(0u, run.m_Out.rfind("KSM-7100 Flash Tool:\n", 0)) << run.m_Out;
        EXPECT_TRUE(Contains(run.m_Out, "-f [ --file ] <filename> raw programming data file (required)")) << run.m_Out;
        EXPECT_EQ("\n\n", run.m_Out.substr(run.m_Out.size() - 2)) << "the description and a newline";
        EXPECT_EQ("", run.m_Err);
    }
    // The tool runs lsmod when it looks for its driver, so the absence of that command shows that
    // help was answered before the driver was touched.
    EXPECT_FALSE(Contains(CommandsLog(), "lsmod")) << CommandsLog();
}

TEST_F(FlashToolProgramTest, CommandLineErrorsEndWithStatusTwoBeforeAnyHardware)
{
    // Status 2 goes with an exception, whose text is written to standard error after "EXCEPTION:
    // ". The file names need not exist, because parsing ends the run before any file is opened.
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-c"}, "EXCEPTION: the option '--file' is required but missing\n"},
        {{"-vh"}, "EXCEPTION: the option '--file' is required but missing\n"},
        {{"-c", "-f", "a.bin", "b.bin"}, "EXCEPTION: option '--file' cannot be specified more than once\n"},
        {{"-c", "a.bin", "b.bin"}, "EXCEPTION: option '--file' cannot be specified more than once\n"},
        {{"-c", "-x", "a.bin"}, "EXCEPTION: unrecognised option '-x'\n"},
        {{"-c", "-f"}, "EXCEPTION: the required argument for option '--file' is missing\n"},
    };
    for (const auto& c : cases)
    {
        const ProgramRun run = Run(c.arguments);
        EXPECT_EQ(2, run.m_ExitStatus) << c.error;
        EXPECT_EQ(c.error, run.m_Err);
        EXPECT_EQ("", run.m_Out);
    }
    EXPECT_FALSE(Contains(CommandsLog(), "lsmod")) << CommandsLog();
}

TEST_F(FlashToolProgramTest, InvalidCombinationEndsWithStatusOneAfterTheDriver)
{
    // Each line parses well and has a file but names no operation; -v, -l and -b only modify one.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"image.bin"}, {"-v", "image.bin"}, {"-lb", "-f", "image.bin"}})
    {
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(1, run.m_ExitStatus) << arguments.front();
        // This message has no prefix and no newline at its end, unlike the exception texts, and
        // the comparison is exact.
        EXPECT_EQ("Invalid combination of -p/-c/-d arguments", run.m_Err);
        EXPECT_EQ("", run.m_Out);
    }
    // The driver is set up before the combination is judged, so a line without an operation still
    // leaves its mark in the log.
    EXPECT_TRUE(Contains(CommandsLog(), "lsmod"));
}

TEST_F(FlashToolProgramTest, LoadsTheKernelModuleOnceAndLogsIntoTheSimulatedInstrument)
{
    // Two runs on one instrument: the first has to load the module, the second has to find it
    // loaded. The line names no operation, so driver setup is all that happens.
    Run({"-v", "image.bin"});
    Run({"-v", "image.bin"});
    const std::string commands = CommandsLog();
    const std::string insmod = "insmod /lib/modules/*/extra/ksm7100.ko";
    ASSERT_TRUE(Contains(commands, insmod)) << commands;
    // First and last occurrence are at the same position only when the command was logged once.
    // The asterisk is part of the logged text, not a pattern here.
    EXPECT_EQ(commands.find(insmod), commands.rfind(insmod)) << commands;
    // The firmware's /tmp/firmware.log is looked up below the instrument's directory, unlike the
    // file named on the command line, which keeps its real path.
    const std::string log = ReadText(m_Simulation + "/tmp/firmware.log");
    EXPECT_TRUE(Contains(log, "Loading kernel module")) << log;
}

TEST_F(FlashToolProgramTest, DumpThenCompareFindsTheFlashEqual)
{
    const std::string image = File("flash.bin");
    const ProgramRun dump = Run({"-d", image});
    EXPECT_EQ(0, dump.m_ExitStatus) << dump.m_Err;
    EXPECT_EQ("Dumping into file \"" + image + "\"...\nDone.\n", dump.m_Out);
    EXPECT_EQ(kDeviceSize, ReadBytes(image).size());
    EXPECT_FALSE(std::filesystem::exists(m_Simulation + image)) << "the user's path is not mapped";

    // The comparison must pass for the default range, for the last sector alone and for the long
    // spelling of the options, all with the same output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-c", image}, {"-c", "-l", image}, {"--compare", "--file=" + image}})
    {
        const ProgramRun compare = Run(arguments);
        EXPECT_EQ(0, compare.m_ExitStatus) << compare.m_Err;
        EXPECT_EQ("Verifying against file \"" + image + "\"...\nDone, verification passed.\n", compare.m_Out);
        EXPECT_EQ("", compare.m_Err);
    }
}

TEST_F(FlashToolProgramTest, DumpWinsOverTheOtherOperations)
{
    // All three operation letters are given, yet only the dump runs. The -l switch earns a notice
    // and does not shorten the file, as the size check shows.
    const std::string image = File("flash.bin");
    const ProgramRun run = Run({"-pcdl", image});
    EXPECT_EQ(0, run.m_ExitStatus) << run.m_Err;
    EXPECT_EQ("The -l argument has no effect when dumping\nDumping into file \"" + image + "\"...\nDone.\n",
              run.m_Out);
    EXPECT_EQ(kDeviceSize, ReadBytes(image).size());
}

TEST_F(FlashToolProgramTest, ChangedByteIsAMismatchWithItsAddressInVerboseMode)
{
    Bytes image = Dump();
    // The file holds bytes in reversed bit order, so the value read from the flash is the reverse
    // of the dumped byte. It is taken before the image is changed.
    const std::uint8_t flashByte = Reversed(image[70000]);
    // Picks 0x01 unless the byte already has that value, then 0x02, so the byte is sure to change.
    // The tool reports the reversed forms, 0x80 or 0x40.
    image[70000] = image[70000] == 0x01 ? 0x02 : 0x01;
    const std::string file = WriteFile("changed.bin", image);

    const ProgramRun quiet = Run({"-c", file});
    EXPECT_EQ(3, quiet.m_ExitStatus) << quiet.m_Err;
    EXPECT_EQ("Verifying against file \"" + file + "\"...\nDone, verification FAILED, mismatch detected.\n",
              quiet.m_Out);
    EXPECT_EQ("", quiet.m_Err);

    const ProgramRun verbose = Run({"-cv", file});
    EXPECT_EQ(3, verbose.m_ExitStatus);
    // Address 70000 lies in sector 1 (65536 to 131071). No line for sector 2 may follow, because
    // the comparison stops at the sector with the mismatch.
    EXPECT_EQ("Verifying against file \"" + file + "\"...\n"
              "Verifying sector 0 (address 0..65536)...\n"
              "Verifying sector 1 (address 65536..131072)...\n"
              "Done, verification FAILED, mismatch detected.\n",
              verbose.m_Out);
    // The address is decimal and the values hexadecimal, both in flash bit order. The details go
    // to standard error, while the verdict stays on standard output.
    EXPECT_EQ("Mismatch detected at address 70000, expected 0x" + Hex(Reversed(image[70000])) + " but read 0x" +
                  Hex(flashByte) + "\n",
              verbose.m_Err);

    EXPECT_EQ(0, Run({"-cl", file}).m_ExitStatus) << "the last sector alone is unchanged";
}

TEST_F(FlashToolProgramTest, ProgramsEverySectorButTheLastAndVerifies)
{
    // Kept so that sector 31, which a run without -l must leave alone, can be compared afterwards.
    const Bytes before = Dump();
    const Bytes image = TestImage(1);
    const std::string file = WriteFile("image.bin", image);

    const ProgramRun program = Run({"-p", file});
    EXPECT_EQ(0, program.m_ExitStatus) << program.m_Err;
    EXPECT_EQ("Flashing with file \"" + file + "\"...\nDone.\n", program.m_Out);

    const ProgramRun compare = Run({"-c", file});
    EXPECT_EQ(0, compare.m_ExitStatus) << compare.m_Out << compare.m_Err;
    const Bytes after = Dump();
    EXPECT_TRUE(Sectors(after, 0, 31) == Sectors(image, 0, 31));
    EXPECT_TRUE(Sectors(after, 31, 1) == Sectors(before, 31, 1)) << "the identification sector is kept";

    // A second image over the first shows that programmed sectors are erased again; programming
    // without an erase could not turn zero bits back into ones.
    const ProgramRun verbose = Run({"-pv", WriteFile("image2.bin", TestImage(2))});
    EXPECT_EQ(0, verbose.m_ExitStatus) << verbose.m_Err;
    EXPECT_TRUE(Contains(verbose.m_Out, "Erasing sector 0...\nErasing sector 1...\n")) << verbose.m_Out;
    // The line for erasing sector 30 is directly followed by the one for writing sector 0, so the
    // whole range is erased before the first write.
    EXPECT_TRUE(Contains(verbose.m_Out, "Erasing sector 30...\nWriting sector 0 (address 0..65536)...\n"));
    // Sector 30 is the last one of the default range: 30 * 65536 = 1966080, and its exclusive end
    // 2031616 is where sector 31 starts.
    EXPECT_TRUE(Contains(verbose.m_Out, "Writing sector 30 (address 1966080..2031616)...\nDone.\n"));
    EXPECT_FALSE(Contains(verbose.m_Out, "sector 31"));
    EXPECT_FALSE(Contains(verbose.m_Out, "Bulk erasing"));
    EXPECT_TRUE(Sectors(Dump(), 0, 31) == Sectors(TestImage(2), 0, 31));
}

TEST_F(FlashToolProgramTest, UpdateProgramsOnlyWhenTheFlashDiffers)
{
    const std::string file = WriteFile("image.bin", TestImage(3));
    // The test image differs from the default flash, so the first comparison fails and leads to
    // programming and a verification.
    const ProgramRun first = Run({"-pc", file});
    EXPECT_EQ(0, first.m_ExitStatus) << first.m_Err;
    EXPECT_EQ("Updating with file \"" + file + "\"...\nFlashing memory...\nVerifying memory...\n"
              "Done, verification passed.\n",
              first.m_Out);
    EXPECT_TRUE(Sectors(Dump(), 0, 31) == Sectors(TestImage(3), 0, 31));

    // The same file again, with the switches given separately: the comparison now succeeds, and
    // the run ends without erasing or writing.
    const ProgramRun second = Run({"-p", "-c", file});
    EXPECT_EQ(0, second.m_ExitStatus) << second.m_Err;
    EXPECT_EQ("Updating with file \"" + file + "\"...\nMemory contents match the provided file - no flashing necessary.\n",
              second.m_Out);
}

TEST_F(FlashToolProgramTest, LastSectorAloneCarriesTheIdentificationBlock)
{
    const Bytes before = Dump();
    // Sectors 0 to 30 of this file also differ from the flash, so a run that ignored -l would be
    // noticed below.
    const Bytes image = WithIdentificationBlock(TestImage(4));
    const std::string file = WriteFile("identification.bin", image);

    const ProgramRun program = Run({"-pl", file});
    EXPECT_EQ(0, program.m_ExitStatus) << program.m_Err;
    EXPECT_EQ("Flashing with file \"" + file + "\"...\nDone.\n", program.m_Out);
    const Bytes after = Dump();
    EXPECT_TRUE(Sectors(after, 0, 31) == Sectors(before, 0, 31)) << "only the last sector is programmed";
    EXPECT_TRUE(Sectors(after, 31, 1) == Sectors(image, 31, 1));

    EXPECT_EQ(0, Run({"-cl", file}).m_ExitStatus);
    EXPECT_EQ(3, Run({"-c", file}).m_ExitStatus) << "sectors 0 to 30 of the file were not programmed";
    // An update limited to the last sector finds it equal and succeeds, although the other sectors
    // of the file do not match.
    EXPECT_EQ(0, Run({"-pcl", file}).m_ExitStatus);
}

TEST_F(FlashToolProgramTest, FirmwareReadsTheNewIdentificationAtItsNextStart)
{
    // The tool and the firmware classes used below must work on the same instrument. This root
    // lies outside the fixture's own directory choice, so it has to be set before the first Dump()
    // or Run().
    m_Simulation = Ksm7100Test::SimulationSandbox::Root(); // the instrument of this test process
    const Bytes image = WithIdentificationBlock(Dump());
    const ProgramRun program = Run({"-p", "-l", WriteFile("identification.bin", image)});
    // Without a programmed block the values read below would mean nothing, so the test stops here
    // on failure.
    ASSERT_EQ(0, program.m_ExitStatus) << program.m_Err;

    using namespace VeltraneKsm7100;
    // Builds the firmware's own access classes in this process, sharing one IoAccess between
    // programmer and FPGA object. The object is created after the tool has ended, so it reads the
    // newly written sector.
    const auto ioAccess = std::make_shared<IoAccess>();
    const auto programmer = std::make_shared<EpcqProgrammer>(std::make_shared<EpcqAccess>(ioAccess));
    const CentralFpga fpga(ioAccess, programmer, false);
    // These are the values encoded in WithIdentificationBlock: 0xCB84 is 52100, and the bytes 1
    // and 0 give "1.0".
    EXPECT_EQ(52100, fpga.GetBoardId());
    EXPECT_EQ("1.0", fpga.GetBoardVersion().ToString());
    EXPECT_EQ("DE987654", fpga.GetBoardSerialNumber());
}

TEST_F(FlashToolProgramTest, MissingFileEndsTheRunAndLeavesTheFlashUntouched)
{
    const Bytes before = Dump();
    const std::string missing = File("missing.bin");
    // The path must be the last argument in every case, because the expected announcement is built
    // from arguments.back(). The announcement appears before the file is opened, so it is printed
    // even though the run fails.
    const struct
    {
        std::vector<std::string> arguments;
        std::string announcement;
    } cases[] = {
        {{"-c", missing}, "Verifying against file "},
        {{"-p", missing}, "Flashing with file "},
        {{"-pl", missing}, "Flashing with file "},
        {{"-pc", missing}, "Updating with file "},
        {{"-d", File("no-such-directory/dump.bin")}, "Dumping into file "},
    };
    for (const auto& c : cases)
    {
        const ProgramRun run = Run(c.arguments);
        EXPECT_EQ(2, run.m_ExitStatus) << c.arguments.front();
        EXPECT_EQ(c.announcement + "\"" + c.arguments.back() + "\"...\n", run.m_Out);
        EXPECT_TRUE(run.m_Err == "EXCEPTION: Cannot open file for reading\n" ||
                    run.m_Err == "EXCEPTION: Cannot open file for writing\n")
            << run.m_Err;
    }
    // Covers the programming cases above: a missing file must be noticed before anything is
    // erased.
    EXPECT_TRUE(Dump() == before);
}

TEST_F(FlashToolProgramTest, BrokenDriverEndsWithStatusTwoEvenWithoutAnOperation)
{
    const struct
    {
        nlohmann::json faults;
        std::string error;
    } cases[] = {
        {{{"missingDevices", {"/dev/ksm7100ctrl"}}}, "EXCEPTION: Could not open KSM-7100 control device\n"},
        {{{"missingDevices", {"/dev/ksm7100data"}}}, "EXCEPTION: Could not open KSM-7100 data device\n"},
        {{{"kernelModuleMissing", true}}, "EXCEPTION: Could not open KSM-7100 control device\n"},
    };
    for (const auto& c : cases)
    {
        // The pointer difference is the index of the case, giving instrument-0, instrument-1 and
        // instrument-2. A module loaded in an earlier case would hide the missing module in the
        // last one.
        m_Simulation = File("instrument-" + std::to_string(&c - cases)); // fresh: its module not loaded
        Describe({{"faults", c.faults}});
        // The second line names no operation, yet ends with status 2 instead of 1, since opening
        // the devices comes before the check of the combination.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-c", "image.bin"}, {"-v", "image.bin"}})
        {
            const ProgramRun run = Run(arguments);
            EXPECT_EQ(2, run.m_ExitStatus) << c.error;
            EXPECT_EQ(c.error, run.m_Err);
            EXPECT_EQ("", run.m_Out);
        }
    }
}

TEST_F(FlashToolProgramTest, UnknownOrUnsupportedFlashEndsWithStatusTwo)
{
    const std::string file = WriteFile("image.bin", TestImage(5));
    // The message depends on the operation as well as the code: with 26, a comparison reports an
    // unknown device ID, while a dump reports an unsupported device.
    const struct
    {
        int capacityCode;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {26, {"-c", file}, "Unknown FPGA configuration device ID (26)"},
        {0, {"-p", file}, "Unknown FPGA configuration device ID (0 - probably the connection is broken)"},
        {26, {"-d", File("dump.bin")}, "The detected configuration device is not supported by this operation"},
        {25, {"-pc", file}, "The detected configuration device is not supported by this operation"},
    };
    for (const auto& c : cases)
    {
        // All cases share one instrument; each patch replaces the capacity code and keeps the
        // other flash settings.
        Describe({{"flash", {{"capacityCode", c.capacityCode}}}});
        const ProgramRun run = Run(c.arguments);
        EXPECT_EQ(2, run.m_ExitStatus) << c.error;
        EXPECT_EQ("EXCEPTION: " + c.error + "\n", run.m_Err);
        // Some output may already have been printed when the device is refused, so only the
        // closing line is ruled out.
        EXPECT_FALSE(Contains(run.m_Out, "Done"));
    }
}

TEST_F(FlashToolProgramTest, BlankPagesAreProgrammedOnlyWithTheBlankSwitch)
{
    // A page program that never ends shows whether a page was sent at all.
    Describe({{"timing", {{"mode", "polls"}, {"polls", {{"flashPageProgram", 2000000000L}}}}}});
    const std::string file = WriteFile("blank.bin", Bytes(kDeviceSize, 0xFF));

    // Every page of the file is blank, so without -b none is sent and the endless page program is
    // never started.
    const ProgramRun skipping = Run({"-pl", file});
    EXPECT_EQ(0, skipping.m_ExitStatus) << skipping.m_Err;

    // With -b the first blank page is sent, the flash stays busy, and the tool gives up with an
    // exception instead of waiting forever.
    const ProgramRun writing = Run({"-plb", file});
    EXPECT_EQ(2, writing.m_ExitStatus);
    EXPECT_EQ("EXCEPTION: FPGA configuration memory does not become ready\n", writing.m_Err);
    EXPECT_FALSE(Contains(writing.m_Out, "Done"));
}

TEST_F(FlashToolProgramTest, FileThatEndsOnASectorBoundaryInsideTheRangeIsValid)
{
    const Bytes before = Dump();
    const std::string file = WriteFile("sector0.bin", Sectors(TestImage(6), 0, 1));
    // Sector 0 of the test image differs from the default flash, which proves that the later match
    // comes from programming.
    EXPECT_EQ(3, Run({"-c", file}).m_ExitStatus);

    const ProgramRun program = Run({"-p", file});
    EXPECT_EQ(0, program.m_ExitStatus) << program.m_Err;
    const Bytes after = Dump();
    EXPECT_TRUE(Sectors(after, 0, 1) == Sectors(TestImage(6), 0, 1));
    // The whole range of sectors 0 to 30 is erased although the file fills only sector 0, which
    // leaves 30 sectors at 0xFF.
    EXPECT_TRUE(Sectors(after, 1, 30) == Bytes(30 * kSector, 0xFF)) << "the rest of the range stays erased";
    EXPECT_TRUE(Sectors(after, 31, 1) == Sectors(before, 31, 1));
    EXPECT_EQ(0, Run({"-c", file}).m_ExitStatus) << "only the sectors the file holds are compared";
}

TEST_F(FlashToolProgramTest, FileWithNothingForTheRangeIsAMismatchAndIsNeverProgrammed)
{
    const Bytes before = Dump();
    const std::string empty = WriteFile("empty.bin", {});
    // This sector equals the flash, so only the range decides: with -l the tool wants sector 31,
    // which the file does not reach, and without -l it finds sector 0 and passes.
    const std::string oneSector = WriteFile("sector0.bin", Sectors(before, 0, 1));
    const std::string nothing = "The file holds no data for the selected sector range\n";
    // A comparison reports the empty range as a note and a mismatch (status 3), while programming
    // throws (status 2). An update does both in turn, so the text appears twice on standard error,
    // the second time as an exception.
    const struct
    {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-c", empty}, 3, "Done, verification FAILED, mismatch detected.\n", nothing},
        {{"-cl", empty}, 3, "Done, verification FAILED, mismatch detected.\n", nothing},
        {{"-cl", oneSector}, 3, "Done, verification FAILED, mismatch detected.\n", nothing},
        {{"-p", empty}, 2, "", "EXCEPTION: " + nothing},
        {{"-pl", oneSector}, 2, "", "EXCEPTION: " + nothing},
        {{"-pc", empty}, 2, "Flashing memory...\n", nothing + "EXCEPTION: " + nothing},
        {{"-pcl", oneSector}, 2, "Flashing memory...\n", nothing + "EXCEPTION: " + nothing},
    };
    for (const auto& c : cases)
    {
        const ProgramRun run = Run(c.arguments);
        EXPECT_EQ(c.status, run.m_ExitStatus) << c.arguments.front() << " " << c.arguments.back();
        // Only the end of the output is compared, since the announcement before it contains the
        // file's path. An empty expected text matches any output.
        EXPECT_TRUE(run.m_Out.size() >= c.out.size() && run.m_Out.substr(run.m_Out.size() - c.out.size()) == c.out)
            << run.m_Out;
        EXPECT_EQ(c.err, run.m_Err);
    }
    // No erase may have happened in any of the programming cases, including updates that had
    // already announced "Flashing memory...".
    EXPECT_TRUE(Dump() == before);
    EXPECT_EQ(0, Run({"-c", oneSector}).m_ExitStatus) << "without -l the file holds sector 0 of the range";
}

TEST_F(FlashToolProgramTest, FileOfPartSectorsIsRefusedBeforeAnythingIsErased)
{
    const Bytes before = Dump();
    Bytes image = Sectors(before, 0, 3); // equal to the flash, so a compare reaches the partial sector
    // The file becomes 3 * 65536 + 5 = 196613 bytes long, which is no multiple of the sector size.
    image.insert(image.end(), 5, 0x00);
    const std::string file = WriteFile("partial.bin", image);
    // With -pl the file ends long before sector 31, yet the error is about granularity and not
    // about missing data, so the length is checked first.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-p", file}, {"-pl", file}, {"-pb", file}, {"-c", file}, {"-pc", file}})
    {
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(2, run.m_ExitStatus) << arguments.front();
        EXPECT_EQ("EXCEPTION: Cannot access file in sector granularity\n", run.m_Err);
        EXPECT_FALSE(Contains(run.m_Out, "Done"));
    }
    EXPECT_TRUE(Dump() == before);
}

// A simulated instrument that cannot be set up or read ends the run with the reason.
TEST_F(FlashToolProgramTest, AnInstrumentThatCannotBeSetUpOrReadEndsWithItsReason)
{
    using Ksm7100Test::WorldFileSystem;
    // The text is 24 characters long, with a space at its end, so the parser meets the end of
    // input at column 25, as the expected message says.
    const std::string unparsable = R"({"fpga": {"configware": )";
    const auto world = [this](const char* name) { return File(std::string("instrument-") + name); };
    // The name of a case is also part of its directory's name, and each case has its own, so
    // nothing set up by one run reaches the next.
    const struct
    {
        const char* name;
        WorldFileSystem fileSystem;
        std::string description; // the world's instrument.json when not empty
        std::string error;
    } cases[] = {
        {"file", WorldFileSystem::AsItIs, "",
         "The simulated instrument's directory " + world("file") + " is not a directory"},
        {"full", WorldFileSystem::Full, "",
         "Cannot write " + world("full") + "/lib/modules/5.10.168-ksm7100/extra/ksm7100.ko: No space left on device"},
        {"small", WorldFileSystem::Small, "",
         "Cannot write " + world("small") + "/state/configuration-flash.bin: No space left on device"},
        {"read-only", WorldFileSystem::ReadOnly, "", "Cannot create " + world("read-only") + "/dev/shm: Read-only file system"},
        {"unparsable", WorldFileSystem::AsItIs, unparsable,
         "Cannot read the simulated instrument's description " + world("unparsable") +
             "/instrument.json: parse error at line 1, column 25: syntax error while parsing value - unexpected end "
             "of input; expected '[', '{', or a literal"},
    };
    const std::string image = WriteFile("image.bin", TestImage(7));
    for (const auto& c : cases)
    {
        // This case puts a regular file where the directory should be. The temporary stream is
        // closed at the end of its statement, so the content is on disk before the program starts.
        if (std::string(c.name) == "file")
            std::ofstream(world(c.name)) << "not a directory\n";
        else
            std::filesystem::create_directories(world(c.name));
        if (!c.description.empty())
            std::ofstream(world(c.name) + "/instrument.json") << c.description;
        // Run() offers no choice of file system and uses the fixture's instrument, so the program
        // is started directly here.
        const ProgramRun run = ProgramRun::Start(KSM7100FLASH_PROGRAM, {"-c", image}, world(c.name), m_Scratch, c.fileSystem);
        EXPECT_EQ(2, run.m_ExitStatus) << c.name;
        EXPECT_EQ("EXCEPTION: " + c.error + "\n", run.m_Err) << c.name;
        if (!c.description.empty())
        {
            // A description that cannot be parsed must not be replaced by defaults, or the user's
            // text would be lost.
            EXPECT_EQ(c.description, ReadText(world(c.name) + "/instrument.json")) << "left as it was";
        }
    }
}
