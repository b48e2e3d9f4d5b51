/*
 * Starts the firmware as a process of its own on a simulated instrument and checks what can be
 * seen from outside: its log, the status files, the panel text, standard error and the exit
 * status. A test hands FirmwareProcess a JSON description that changes the default instrument, and
 * where needed a callable that prepares the world folder. It then waits until the firmware is
 * serving or has ended, because the log and the files are complete enough to compare only after
 * that. Expected file contents are put together from the row helpers in slot order, so a change in
 * the firmware's row format is followed in one place.
 */
#include "FirmwareProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>

namespace Ksm7100Test
{
namespace
{

using nlohmann::json;
using testing::ElementsAreArray;

// These are the paths as the firmware knows them. The tests append them directly to the world
// folder's path, so they must keep their leading slash.
const std::string kVersionFile = "/dev/shm/ksm7100_firmware_version";
const std::string kInfoFile = "/dev/shm/ksm7100_system_info";
const std::string kConfigFile = "/dev/shm/ksm7100_system_config";
// Holds "0" while the firmware runs and after an end by signal, and "1" after a fatal error during
// the start.
const std::string kCrashFile = "/dev/shm/ksm7100_crash";

// The rows every description starts with on the default instrument.
const std::string kInstrumentRows = "Instrument\tProduct Number\tKSM-7100Q\n"
                                    "\tSerial Number\tDE123456\n"
                                    "CPU\tHardware Revision\t1.0\n"
                                    "\tSerial Number\tDE200001\n"
                                    "Software\tFirmware Version\t1.20\n"
                                    "\tSystem Version\t1.00\n"
                                    "FPGA\tSerial Number\tDE654321\n"
                                    "\tConfigware Revision\t48\n"
                                    "\tHardware Revision\t1.1\n";

// The position counts slots from 1. The codes are passed as text because the file writes the
// product in decimal but the other two in upper-case hexadecimal without padding: hardware id 427
// appears as 0x1AB and configware id 10 as 0xA.
std::string Inactive(int position, const std::string& product, const std::string& hardware,
                     const std::string& configware, const std::string& note)
{
    return "Inactive Module\tSlot\t" + std::to_string(position) + "\n\tProduct Code\t" + product +
           "\n\tHardware Code\t" + hardware + "\n\tConfigware Code\t" + configware + "\n\tNote\t" + note + "\n";
}

// The same note covers a product id that is unknown and a known one whose hardware id is not
// listed for it.
const std::string kNotSupported = "Not supported by this firmware";

// The rows of an analyzer or trigger module of the default kind (hardware 1.1,
// configware 1.0).
std::string Module(const std::string& kind, const std::string& product, int position, const std::string& serial)
{
    return kind + " Module\tSlot\t" + std::to_string(position) + "\n\tProduct Number\t" + product +
           "\n\tSerial Number\t" + serial + "\n\tHardware Revision\t1.1\n\tConfigware Revision\t1.0\n";
}

// In the default frame the serial number differs by slot, as in DE100013 for slot 3. Modules that
// a test describes by their kind alone report DE100000, so two of them can share it.
std::string Analyzer(int position, const std::string& serial)
{
    return Module("Analyzer", "KSM-7130Q", position, serial);
}

std::string Trigger(int position, const std::string& serial)
{
    return Module("Trigger", "KSM-7140Q", position, serial);
}

// The rows of the default clock module, which follow the instrument's.
const std::string kClockRows = "Clock Module\tProduct Number\tKSM-7110Q\n"
                               "\tSerial Number\tDE100001\n"
                               "\tHardware Revision\t1.1\n"
                               "\tConfigware Revision\t1.0\n";

// The log up to the serial number, with the build time stamp checked and blanked.
std::vector<std::string> StartUpMessages(FirmwareProcess& firmware)
{
    // Call this once the firmware is serving. Before that the serial number line may be absent,
    // and the list would come back uncut and too short to match.
    std::vector<std::string> messages = firmware.LogMessages();
    // A reverse search limited to position 0 is a test for the beginning of the string, so any
    // serial number is accepted here and the exact one is left to the caller's comparison.
    const auto serialNumber = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.rfind("INFO: Serial number is ", 0) == 0;
    });
    // The serial number line itself is kept. The check is needed because stepping one past end()
    // is undefined.
    if (serialNumber != messages.end())
        messages.erase(serialNumber + 1, messages.end()); // what the service threads log follows
    for (std::string& message : messages)
    {
        if (message.rfind("INFO: Build timestamp is ", 0) == 0)
        {
            // The day is two characters wide, padded with a blank, as in "Jan  5 2026, 08:30:00
            // UTC". The whole line must match. EXPECT is used because an ASSERT cannot return from
            // a function that has a result.
            EXPECT_TRUE(std::regex_match(message, std::regex(R"(INFO: Build timestamp is [A-Z][a-z]{2} [ 0-9]\d \d{4}, \d\d:\d\d:\d\d UTC)")))
                << message;
            // The time differs from build to build, so a fixed text takes its place and callers
            // can compare the list as a whole.
            message = "INFO: Build timestamp is <time>";
        }
    }
    return messages;
}

TEST(FirmwareStart, FullFrameServesPublishesItsStatusAndEndsOnSigterm)
{
    FirmwareProcess firmware;
    // Everything below needs a running firmware, so a failed start ends the test here.
    ASSERT_TRUE(firmware.WaitUntilServing());

    // The comparison covers order and number, so an additional warning fails it as well. The log
    // prints ids in decimal while the info file prints hexadecimal: 257 here is 0x101 there. Slots
    // 3 and 4 hold supported modules and so leave no line.
    EXPECT_THAT(StartUpMessages(firmware),
                ElementsAreArray({
                    "INFO: Firmware v1.20 starting",
                    "INFO: Loading kernel module",
                    "WARNING: Found an unsupported front-end module with PRID=52121, HWID=257, CWID=256",
                    "WARNING: Found an unsupported front-end module with PRID=52121, HWID=257, CWID=256",
                    "WARNING: Found an unsupported front-end module with PRID=52320, HWID=257, CWID=257",
                    "WARNING: Found an unsupported front-end module with PRID=52420, HWID=257, CWID=256",
                    "INFO: Build timestamp is <time>",
                    "INFO: Serial number is DE123456",
                }));
    EXPECT_EQ(firmware.ReadWorldFile(kVersionFile), "1.20");
    // The clock module's rows come directly after the instrument's, then the slots in rising
    // order.
    EXPECT_EQ(firmware.ReadWorldFile(kInfoFile),
              kInstrumentRows + kClockRows +
                  Inactive(1, "52121", "0x101", "0x100", kNotSupported) +
                  Inactive(2, "52121", "0x101", "0x100", kNotSupported) +
                  Analyzer(3, "DE100013") +
                  Trigger(4, "DE100014") +
                  Inactive(5, "52320", "0x101", "0x101", kNotSupported) +
                  Inactive(6, "52420", "0x101", "0x100", kNotSupported));
    // Field n, counted from 0, belongs to slot n; field 0 reads "empty" even with a clock module
    // fitted. A slot with a module that cannot be used reads "unknown", a vacant one "empty".
    EXPECT_EQ(firmware.ReadWorldFile(kConfigFile), "empty,unknown,unknown,KSM-7130Q,KSM-7140Q,unknown,unknown,empty");
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "0");
    EXPECT_TRUE(firmware.WaitUntilListening(5025));
    // The serial thread finds no gadget port on the simulated instrument and says so once.
    EXPECT_TRUE(firmware.WaitForLogLine("EXCEPTION: Cannot open serial port device file"));

    // SIGINT is logged each time and changes nothing.
    firmware.Signal(SIGINT);
    // The first line must be in the log before the second signal is sent: pending signals of the
    // same number are merged, so two sent in quick succession could be logged once.
    ASSERT_TRUE(firmware.WaitForLogLine("INFO: SIGINT received, ignoring"));
    firmware.Signal(SIGINT);
    // The count of 2 is needed, since the line from the first signal would otherwise satisfy the
    // wait at once.
    ASSERT_TRUE(firmware.WaitForLogLine("INFO: SIGINT received, ignoring", 2));
    EXPECT_TRUE(firmware.IsRunning());

    firmware.Signal(SIGTERM);
    // The status is 100 plus the signal number, and SIGTERM is 15.
    EXPECT_EQ(firmware.WaitForExit(), 115);
    const std::vector<std::string> messages = firmware.LogMessages();
    // Reading back() of an empty vector is undefined, so this has to end the test.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "INFO: SIGTERM received, exiting");
    // The line before the last is still the second SIGINT's, which shows that nothing else was
    // logged between the two signals.
    EXPECT_EQ(messages.end()[-2], "INFO: SIGINT received, ignoring");
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "0");
}

TEST(FirmwareStart, WithoutClockModuleTheModulesThatNeedItBecomePlaceholders)
{
    // An explicit null takes the clock module out; what the description does not mention keeps its
    // default.
    FirmwareProcess firmware(json {{"clockModule", nullptr}});
    ASSERT_TRUE(firmware.WaitUntilServing());

    // The log does not say which slot a warning belongs to, so the two generator lines are
    // identical. The info file checked below ties the reason to the slot.
    EXPECT_THAT(StartUpMessages(firmware),
                ElementsAreArray({
                    "INFO: Firmware v1.20 starting",
                    "INFO: Loading kernel module",
                    "WARNING: Found no clock module",
                    "WARNING: Clock will not be instantiated",
                    "WARNING: Sequencer will not be instantiated (requires clock module)",
                    "WARNING: Generator module will not be instantiated (requires clock module)",
                    "WARNING: Generator module will not be instantiated (requires clock module)",
                    "WARNING: Trigger module will not be instantiated (requires clock module)",
                    "WARNING: Found an unsupported front-end module with PRID=52320, HWID=257, CWID=257",
                    "WARNING: Solid-state switch module will not be instantiated (requires clock module)",
                    "WARNING: Divided clock generator will not be instantiated (requires clock module)",
                    "INFO: Build timestamp is <time>",
                    "INFO: Serial number is DE123456",
                }));
    const std::string needsClock = "Requires clock module";
    // The clock rows are missing altogether instead of being replaced by a placeholder. The
    // analyzer in slot 3 stays active because it works without the clock. Slot 6 now names the
    // clock as the reason although the full frame calls it unsupported, while slot 5 keeps its
    // note.
    EXPECT_EQ(firmware.ReadWorldFile(kInfoFile), kInstrumentRows + Inactive(1, "52121", "0x101", "0x100", needsClock) +
                                                     Inactive(2, "52121", "0x101", "0x100", needsClock) +
                                                     Analyzer(3, "DE100013") +
                                                     Inactive(4, "52141", "0x101", "0x100", needsClock) +
                                                     Inactive(5, "52320", "0x101", "0x101", kNotSupported) +
                                                     Inactive(6, "52420", "0x101", "0x100", needsClock));
    EXPECT_EQ(firmware.ReadWorldFile(kConfigFile), "empty,unknown,unknown,KSM-7130Q,unknown,unknown,unknown,empty");
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "0");
}

// The clock module's rows: a module of hardware version 1.0 has no trigger input and
// no calibration row; an uncalibrated trigger input adds one.
TEST(FirmwareStart, TheClockModuleRowsFollowItsVersionAndCalibration)
{
    // With all seven slots vacant, the clock rows are the last thing in the info file and can be
    // compared to its end.
    const json emptySlots = json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    struct Case
    {
        const char* name;
        json clock;
        std::string rows;
    };
    // Hardware id 256 is 0x100 and is shown as revision 1.0, which also changes the product number
    // from KSM-7110Q to KSM-7110P. The second case differs from the default clock module in its
    // calibration alone, so its row is simply added to the default rows.
    const Case cases[] = {
        {"hardware version 1.0",
         {{"kind", "clock"}, {"productId", 52110}, {"hardwareId", 256}, {"configwareId", 256}},
         "Clock Module\tProduct Number\tKSM-7110P\n\tSerial Number\tDE100001\n\tHardware Revision\t1.0\n"
         "\tConfigware Revision\t1.0\n"},
        {"uncalibrated trigger input",
         {{"kind", "clock"}, {"calibration", {0x0A00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
         kClockRows + "\tCalibration\tUncalibrated\n"},
    };
    for (const Case& c : cases)
    {
        // Both cases run through the same checks, so the name is needed to tell which one failed.
        SCOPED_TRACE(c.name);
        // The instrument is fixed when the process starts, so each case gets a process of its own.
        FirmwareProcess firmware(json {{"clockModule", c.clock}, {"slots", emptySlots}});
        ASSERT_TRUE(firmware.WaitUntilServing());
        EXPECT_EQ(firmware.ReadWorldFile(kInfoFile), kInstrumentRows + c.rows);
        // The fitted clock module leaves no trace in this file.
        EXPECT_EQ(firmware.ReadWorldFile(kConfigFile), "empty,empty,empty,empty,empty,empty,empty,empty");
    }
}

TEST(FirmwareStart, UnknownModulesAndModulesOverTheLimitOfTheirClass)
{
    const json unknown = {{"kind", "other"}, {"productId", 1234}, {"hardwareId", 427}, {"configwareId", 10}};
    // A known product id with a hardware id that is not listed for it.
    const json unlistedGenerator = {{"kind", "generator"}, {"hardwareId", 999}};
    // The first array element is slot 1, so the null is slot 6. Two analyzers are accepted and the
    // third, in slot 3, is over the limit.
    FirmwareProcess firmware(json {{"slots",
                                    {{{"kind", "analyzer"}},
                                     {{"kind", "analyzer"}},
                                     {{"kind", "analyzer"}},
                                     unknown,
                                     unlistedGenerator,
                                     nullptr,
                                     {{"kind", "relay"}}}}});
    ASSERT_TRUE(firmware.WaitUntilServing());

    const std::vector<std::string> messages = firmware.LogMessages();
    // Skips the two lines about starting and loading the kernel module and takes the four that
    // follow, elements 2 to 5. This relies on each refused module logging exactly one line, in
    // slot order.
    const std::vector<std::string> modules(messages.begin() + 2, messages.begin() + 6);
    EXPECT_THAT(modules, ElementsAreArray({
                             "WARNING: Too many analyzer modules",
                             "WARNING: Found an unsupported front-end module with PRID=1234, HWID=427, CWID=10",
                             "WARNING: Found an unsupported front-end module with PRID=52121, HWID=999, CWID=256",
                             "WARNING: Found an unsupported front-end module with PRID=52320, HWID=257, CWID=257",
                         }));
    // Slot 3 keeps its real product id although the module is of a supported kind, and the note
    // alone tells why it is inactive. The vacant slot 6 has no rows.
    EXPECT_EQ(firmware.ReadWorldFile(kInfoFile),
              kInstrumentRows + kClockRows +
                  Analyzer(1, "DE100000") + Analyzer(2, "DE100000") +
                  Inactive(3, "52131", "0x101", "0x100", "Too many modules of this type") +
                  Inactive(4, "1234", "0x1AB", "0xA", kNotSupported) +
                  Inactive(5, "52121", "0x3E7", "0x100", kNotSupported) +
                  Inactive(7, "52320", "0x101", "0x101", kNotSupported));
    EXPECT_EQ(firmware.ReadWorldFile(kConfigFile), "empty,KSM-7130Q,KSM-7130Q,unknown,unknown,unknown,empty,unknown");
}

// Links planted under the names in the world-writable shared memory folder.
class PlantedLinks
{
public:
    // An object of this class is passed to FirmwareProcess as the callable that prepares the world
    // folder, so the links are in place before the firmware writes.
    explicit PlantedLinks(std::vector<std::string> names) : m_Names(std::move(names)) {}

    void operator()(const std::string& world) const
    {
        std::filesystem::create_directories(world + "/dev/shm");
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before any link points to it.
        std::ofstream(Victim(world)) << "keep";
        // Creating a link throws if the name is already taken or its folder is missing, which is
        // why the folder is made first.
        for (const std::string& name : m_Names)
            std::filesystem::create_symlink(Victim(world), world + name);
    }

    static std::string Victim(const std::string& world) { return world + "/victim"; }

private:
    std::vector<std::string> m_Names;
};

// A file that cannot be opened gives an empty string, so comparing with "keep" also notices a
// victim that was deleted.
std::string Content(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(FirmwareStart, StatusFilesReplaceLinksPlantedUnderTheirNames)
{
    const std::vector<std::string> names {kVersionFile, kInfoFile, kConfigFile, kCrashFile};
    // A null description leaves the default instrument as it is.
    FirmwareProcess firmware(nullptr, PlantedLinks(names));
    ASSERT_TRUE(firmware.WaitUntilServing());
    // An unchanged victim shows that nothing was written through the links. The loop then checks
    // that the names are no longer links, and the reads below that real content took their place,
    // since a name that is merely missing would not count as a link either.
    EXPECT_EQ(Content(PlantedLinks::Victim(firmware.World())), "keep");
    for (const std::string& name : names)
        EXPECT_FALSE(std::filesystem::is_symlink(firmware.WorldPath(name))) << name;
    EXPECT_EQ(firmware.ReadWorldFile(kVersionFile), "1.20");
    EXPECT_EQ(firmware.ReadWorldFile(kInfoFile).rfind(kInstrumentRows, 0), 0u);
}

TEST(FirmwareStart, AStatusFileThatCannotBeWrittenDoesNotStopTheStart)
{
    // A folder under the name of the info file makes that one write fail while its neighbours stay
    // writable. Creating it also creates the parent folders.
    FirmwareProcess firmware(nullptr, [](const std::string& world) {
        std::filesystem::create_directories(world + kInfoFile); // no file can replace it
    });
    ASSERT_TRUE(firmware.WaitUntilServing());
    EXPECT_EQ(firmware.ReadWorldFile(kVersionFile), "1.20");
    EXPECT_EQ(firmware.ReadWorldFile(kConfigFile), "empty,unknown,unknown,KSM-7130Q,KSM-7140Q,unknown,unknown,empty");
    EXPECT_TRUE(std::filesystem::is_directory(firmware.WorldPath(kInfoFile)));
}

// The service does not write its log through a link: it ends as after any fatal error.
TEST(FirmwareStart, ALinkPlantedAsTheLogIsNotWrittenThrough)
{
    FirmwareProcess firmware(nullptr, PlantedLinks({"/dev/shm/ksm7100fw.log"}));
    // The log cannot tell when the firmware is done here, so the test waits for the exit before it
    // looks at the files.
    EXPECT_EQ(firmware.WaitForExit(), 1);
    EXPECT_EQ(Content(PlantedLinks::Victim(firmware.World())), "keep");
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "1");
}

// With system version 1.01 the VXI-11 server starts; without a portmapper its
// registration fails and ends the process with its message on standard error.
TEST(FirmwareStart, Vxi11WithoutPortmapperEndsTheProcessWithStatus1)
{
    // The version file has to exist before the start. Without it the default instrument reports
    // system version 1.00, as in kInstrumentRows.
    FirmwareProcess firmware(nullptr, [](const std::string& world) {
        std::filesystem::create_directories(world + "/usr/share");
        std::ofstream(world + "/usr/share/kvo_version") << "1.01\n";
    });
    EXPECT_EQ(firmware.WaitForExit(), 1);
    EXPECT_EQ(firmware.StandardError(), "unable to register (DEVICE_ASYNC, DEVICE_ASYNC_VERSION, udp).");
    // Unlike the fatal errors in the other tests, this end with status 1 leaves the crash flag at
    // "0".
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "0");
}

struct FatalStart
{
    const char* name;
    json description;
    std::string criticalLine;
    std::string display; // empty: not checked (the panel cannot be reached)
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// same one as the struct. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const FatalStart& value, std::ostream* stream)
{
    *stream << value.name;
}

class FirmwareFatalStart : public testing::TestWithParam<FatalStart>
{
};

// The crash flag and the exit status follow whatever the panel does.
TEST_P(FirmwareFatalStart, EndsWithStatus1TheCrashFlagAndTheSystemErrorOnThePanel)
{
    FirmwareProcess firmware(GetParam().description);
    EXPECT_EQ(firmware.WaitForExit(), 1);
    const std::vector<std::string> messages = firmware.LogMessages();
    // The line must match completely but may stand anywhere, as other lines can surround it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), GetParam().criticalLine), messages.end());
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "1");
    // The start ends before any description rows are published.
    EXPECT_EQ(firmware.ReadWorldFile(kInfoFile), "");
    if (!GetParam().display.empty())
    {
        EXPECT_EQ(firmware.DisplayText(), GetParam().display);
    }
}

// Configware 49 is refused where the default 48 is accepted. The panel text is two lines of 16
// characters, padded with blanks and each ended by a line break; the second shows the address, or
// "No Network" when both interfaces are down. The names also become test names, so they must be
// unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareFatalStart,
    testing::Values(
        FatalStart {"UnsupportedConfigware",
                    {{"fpga", {{"configware", 49}}}},
                    "CRITICAL: Unhandled hardware-exception, application will terminate: The detected FPGA is not "
                    "supported by this firmware (detected FPGA board 52101, v1.1, FPGA configware rev.49)",
                    "System Error 6  \n192.168.5.100   \n"},
        FatalStart {"NoAddressOnEitherInterface",
                    {{"fpga", {{"configware", 49}}}, {"network", {{"eth1", {{"up", false}, {"running", false}}}, {"eth0", {{"up", false}, {"running", false}}}}}},
                    "CRITICAL: Unhandled hardware-exception, application will terminate: The detected FPGA is not "
                    "supported by this firmware (detected FPGA board 52101, v1.1, FPGA configware rev.49)",
                    "System Error 6  \nNo Network      \n"},
        FatalStart {"FpgaNeverPowersUp",
                    {{"faults", {{"fpgaNeverBoots", true}}}},
                    "CRITICAL: Unhandled hardware-exception, application will terminate: FPGA does not power up",
                    ""},
        // The clock module's PLL does not lock at the reset that ends the build.
        FatalStart {"ClockPllNeverLocks",
                    {{"clockModule", {{"faults", {{"pllNeverLocks", true}}}}}},
                    "CRITICAL: Unhandled operation-failed-exception, application will terminate: PLL does not lock",
                    "System Error 7  \n192.168.5.100   \n"}),
    [](const testing::TestParamInfo<FatalStart>& info) { return info.param.name; });

struct FatalSignal
{
    const char* name;
    int signalNumber;
    // Follows the same rule as the end by SIGTERM, 100 plus the signal number: 111 for SIGSEGV
    // (11), 104 for SIGILL (4) and 106 for SIGABRT (6).
    int status;
    std::string line;
};

void PrintTo(const FatalSignal& value, std::ostream* stream)
{
    *stream << value.name;
}

class FirmwareFatalSignal : public testing::TestWithParam<FatalSignal>
{
};

TEST_P(FirmwareFatalSignal, LogsTheBacktraceAndTheMemoryUsageAndKeepsTheCrashFlag)
{
    FirmwareProcess firmware;
    ASSERT_TRUE(firmware.WaitUntilServing());
    // The serial thread's one line comes first, so that the crash report ends the log.
    ASSERT_TRUE(firmware.WaitForLogLine("EXCEPTION: Cannot open serial port device file"));
    firmware.Signal(GetParam().signalNumber);
    EXPECT_EQ(firmware.WaitForExit(), GetParam().status);

    const std::vector<std::string> messages = firmware.LogMessages();
    const auto line = std::find(messages.begin(), messages.end(), GetParam().line);
    ASSERT_NE(line, messages.end());
    // Four lines are the least a report can have: the signal, the begin and end of the backtrace,
    // and the memory usage. This keeps the accesses below within the list and on different lines.
    // The stack frames in between vary and are not compared.
    ASSERT_GE(messages.end() - line, 4);
    EXPECT_EQ(line[1], "CRITICAL: --- begin of backtrace ---");
    EXPECT_EQ(messages.end()[-2], "CRITICAL: --- end of backtrace ---");
    // The figures change from run to run, so the two labels are checked and the numbers are not.
    EXPECT_EQ(messages.back().rfind("CRITICAL: Virtual memory usage: ", 0), 0u) << messages.back();
    EXPECT_NE(messages.back().find("; resident set size: "), std::string::npos);
    EXPECT_EQ(firmware.ReadWorldFile(kCrashFile), "0");
}

// SIGABRT is logged as INFO and the other two as CRITICAL, which is why the rows carry the whole
// line.
INSTANTIATE_TEST_SUITE_P(Cases, FirmwareFatalSignal,
                         testing::Values(FatalSignal {"Sigsegv", SIGSEGV, 111, "CRITICAL: SIGSEGV received, exiting with backtrace"},
                                         FatalSignal {"Sigill", SIGILL, 104, "CRITICAL: SIGILL received, exiting with backtrace"},
                                         FatalSignal {"Sigabrt", SIGABRT, 106, "INFO: SIGABRT received, exiting with backtrace"}),
                         [](const testing::TestParamInfo<FatalSignal>& info) { return info.param.name; });

} // namespace
} // namespace Ksm7100Test
