// Board identity: the identity files of the CPU board and the mainframe with their
// defaults, and the FPGA board's identity, temperature and clock hold.
#include "board/CpuBoard.h"
#include "board/FpgaBoard.h"
#include "board/Mainframe.h"
#include "BoardBench.h"
#include "common/SystemUtilities.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace VeltraneKsm7100;
using Ksm7100Test::BoardBench;

namespace
{

const char* const kSerial = "/mnt/user/serial";
const char* const kCpuSerial = "/mnt/user/cpu_serial";
const char* const kProductNumber = "/mnt/user/pn";
const char* const kHardwareRevision = "/mnt/user/hwrev";
const char* const kSystemVersion = "/usr/share/kvo_version";

// Writes a complete, valid set of files before each test, so a test changes only the files it is
// about and none depends on what another left behind.
class IdentityFiles : public Ksm7100Test::LoggedTest
{
protected:
    // The files as the default simulated instrument has them.
    IdentityFiles()
    {
        Set(kSerial, "DE123456\n");
        Set(kCpuSerial, "DE200001\n");
        Set(kProductNumber, "KSM-7100Q\n");
        Set(kHardwareRevision, "1.0\n");
        Set(kSystemVersion, "1.00\n");
    }
    static void Set(const char* path, const std::string& content) { VeltraneInstrument::WriteFile(path, content); }
    static void Remove(const char* path)
    {
        // The standard library knows nothing of the platform's path mapping, so the path is mapped
        // here first. Removing a file that does not exist is not an error.
        std::filesystem::remove(VeltraneInstrument::Platform::Instance().MapPath(path));
    }
};

} // namespace

TEST_F(IdentityFiles, DefaultInstrumentReadsWithoutWarnings)
{
    CpuBoard cpu;
    Mainframe mainframe;
    // The CPU board prefers its own serial file; the instrument serial, DE123456, goes to the
    // mainframe only.
    EXPECT_EQ("DE200001", cpu.GetSerialNumber());
    EXPECT_EQ("1.0", cpu.GetHardwareRevision().ToString());
    EXPECT_EQ("1.00", cpu.GetSystemVersion().ToString());
    EXPECT_EQ("KSM-7100Q", mainframe.GetProductNumber());
    EXPECT_EQ("DE123456", mainframe.GetSerialNumber());
    EXPECT_TRUE(m_Log.Messages().empty());
}

TEST_F(IdentityFiles, TheValueIsTheFirstLineUntrimmed)
{
    struct Case
    {
        std::string content;
        std::string value;
    };
    // Only a line feed ends the value. Blanks and a carriage return stay in it, and a leading line
    // feed gives an empty value, not the dummy serial number.
    const std::vector<Case> cases = {
        {"DE123456\n", "DE123456"},
        {"DE123456", "DE123456"},
        {"DE123456\r\n", "DE123456\r"},
        {" DE1 \nsecond line\n", " DE1 "},
        {"\nDE123456\n", ""},
    };
    // Without its own file the CPU board takes the instrument serial, so one file serves to check
    // both classes. This fallback gives no warning, as the empty log at the end shows.
    Remove(kCpuSerial);
    for (const Case& c : cases)
    {
        Set(kSerial, c.content);
        // Both objects are made anew for each content, so a value read in an earlier round cannot
        // be carried over.
        EXPECT_EQ(c.value, CpuBoard().GetSerialNumber());
        EXPECT_EQ(c.value, Mainframe().GetSerialNumber());
    }
    EXPECT_TRUE(m_Log.Messages().empty());
}

TEST_F(IdentityFiles, UnusableFilesGiveTheDefaultsWithTheirWarnings)
{
    // Missing, empty and unparsable files are mixed on purpose: all of them have to end in a
    // default and one warning. With kSerial gone, a wrong fallback of the CPU serial would still
    // end in the dummy number, but with other warnings.
    Remove(kSerial);
    Set(kCpuSerial, "");
    Set(kProductNumber, "");
    // The file can be read, but "abc" is no version, so it is treated like an unreadable one and
    // gives 0.0.
    Set(kHardwareRevision, "abc\n");
    Remove(kSystemVersion);
    CpuBoard cpu;
    Mainframe mainframe;
    // An empty CPU serial file does not fall back to the instrument serial file.
    EXPECT_EQ("DE000000", cpu.GetSerialNumber());
    EXPECT_EQ("0.0", cpu.GetHardwareRevision().ToString());
    EXPECT_EQ("0.00", cpu.GetSystemVersion().ToString());
    EXPECT_EQ("KSM-7100Q", mainframe.GetProductNumber());
    EXPECT_EQ("DE000000", mainframe.GetSerialNumber());
    // Compares order and number too: the three warnings of the CPU board come before the two of
    // the mainframe, and no value may warn twice.
    EXPECT_EQ((std::vector<std::string> {
                  "WARNING: Unable to access CPU serial number file, using dummy serial number",
                  "WARNING: Unable to read from the CPU hardware revision file, using dummy revision",
                  "WARNING: Unable to access instrument system version file, using dummy version",
                  "WARNING: Unable to access instrument product number file, using default product number",
                  "WARNING: Unable to access instrument serial number file, using dummy serial number",
              }),
              m_Log.Messages());
}

TEST_F(IdentityFiles, ProductNumberStartingWithALineFeedIsEmptyWithoutWarning)
{
    // Unlike the empty file, which gives the default product number, this one has a first line,
    // and that line is empty. The product number on the second line is not looked at.
    Set(kProductNumber, "\nKSM-7100P\n");
    // Only the first line is parsed, so the text after it does not spoil the version.
    Set(kSystemVersion, "1.01\nrest\n");
    EXPECT_EQ("", Mainframe().GetProductNumber());
    EXPECT_EQ("1.01", CpuBoard().GetSystemVersion().ToString());
    EXPECT_TRUE(m_Log.Messages().empty());
}

namespace
{

using FpgaBoardTest = BoardBench;

} // namespace

TEST_F(FpgaBoardTest, IdentityComesFromTheConfigurationFlash)
{
    // The identity needs no clock module, so none is passed.
    FpgaBoard board(m_Fpga, nullptr);
    EXPECT_EQ("KSM-7100Q", board.GetProductNumber());
    EXPECT_EQ("DE654321", board.GetSerialNumber());
    EXPECT_EQ("1.1", board.GetHardwareVersion().ToString());
    EXPECT_EQ(48u, board.GetConfigwareRevision());
    EXPECT_DOUBLE_EQ(35.0, board.GetTemperature());
    EXPECT_EQ(m_Fpga, board.GetCentralFpga());

    // The major version alone does not decide the product: the default board above reports 1.1 and
    // is a KSM-7100Q, while 1.0 and 1.2 with board id 52100 are a KSM-7100P.
    const std::pair<const char*, const char*> versions[] = {
        {"1.0", "KSM-7100P"}, {"1.2", "KSM-7100P"}, {"2.2", "KSM-7100Q"}};
    for (const auto& [version, productNumber] : versions)
    {
        // The first digit picks the board id that goes with the version. SetBoard replaces m_Fpga,
        // so the board below is built from the new one.
        SetBoard(version[0] == '2' ? 52101 : 52100, version);
        EXPECT_EQ(productNumber, FpgaBoard(m_Fpga, nullptr).GetProductNumber()) << version;
    }
}

TEST_F(FpgaBoardTest, HoldsTheSystemClockAcrossAClockChange)
{
    FpgaBoard board(m_Fpga, m_Clock);
    std::vector<std::string> order;
    // Notes register 2 as it stands during the call. The list of writes alone could not tell
    // whether the board released the clock before or after this handler ran.
    m_Clock->RegisterClockChangedHandler(1, [&] { order.push_back("mux at " + std::to_string(Sim().WrittenRegister(2))); });
    // Drops whatever the construction wrote, so the lists below start with the kill.
    TakeWrites();

    board.KillSystemClock();
    EXPECT_EQ((std::vector<uint32_t> {1}), TakeWritesTo(2));
    m_Clock->EmitClockAboutToChange();
    m_Clock->EmitClockChanged();
    // The announcement writes 1 again although the clock is already held, and the completed change
    // writes 0, which also ends the hold set by KillSystemClock.
    EXPECT_EQ((std::vector<uint32_t> {1, 0}), TakeWritesTo(2));
    // The priority-1 handler found the clock running again.
    EXPECT_EQ((std::vector<std::string> {"mux at 0"}), order);
}

TEST_F(FpgaBoardTest, WithoutAClockModuleNothingIsRegistered)
{
    {
        FpgaBoard board(m_Fpga, nullptr);
        // Reset has to work without a clock module as well.
        board.Reset();
    }
    {
        // Destroyed at the closing brace while m_Clock lives on; a handler left registered would
        // then be called for a board that no longer exists.
        FpgaBoard board(m_Fpga, m_Clock);
    }
    // The board's handlers are gone with it.
    m_Clock->EmitClockAboutToChange();
    m_Clock->EmitClockChanged();
    // Covers the whole test, since nothing has emptied the trace since power-up: constructing and
    // resetting the boards must not write register 2 either.
    EXPECT_TRUE(TakeWritesTo(2).empty());
}

TEST(FpgaBoard, ClockSettleTime)
{
    // The expected times follow 5000 / frequency, rounded up and kept within 1 to 100: 100e6 is
    // raised to 1, 4999 gives just over 1 and so 2, and 50 gives exactly 100.
    EXPECT_EQ(1u, FpgaBoard::ClockSettleMilliseconds(100e6));
    EXPECT_EQ(1u, FpgaBoard::ClockSettleMilliseconds(5001));
    EXPECT_EQ(1u, FpgaBoard::ClockSettleMilliseconds(5000));
    EXPECT_EQ(2u, FpgaBoard::ClockSettleMilliseconds(4999));
    EXPECT_EQ(100u, FpgaBoard::ClockSettleMilliseconds(50));
    // The quotient would be 500 here, so the upper limit applies; a frequency of 0 gives the same
    // limit.
    EXPECT_EQ(100u, FpgaBoard::ClockSettleMilliseconds(10));
    EXPECT_EQ(100u, FpgaBoard::ClockSettleMilliseconds(0));
}
