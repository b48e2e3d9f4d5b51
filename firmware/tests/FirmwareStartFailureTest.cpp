// Why the firmware could not start, on standard error; and a description that cannot be
// parsed, at the start and while the firmware runs.
#include "FirmwareProcess.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulationDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using nlohmann::json;

const std::string kUnparsable = R"({"fpga": {"configware": )";
const std::string kUnparsableReason = "parse error at line 1, column 25: syntax error while parsing value - "
                                      "unexpected end of input; expected '[', '{', or a literal";

// Replaces the file at once, so the firmware never reads half of it.
void Replace(const std::string& path, const std::string& content)
{
    std::ofstream(path + ".test", std::ios::binary) << content;
    std::filesystem::rename(path + ".test", path);
}

struct StartFailure
{
    const char* name;
    std::function<void(const std::string& world)> prepare;
    WorldFileSystem fileSystem;
    // What standard error says after "Firmware cannot start: ", with "<world>" for the
    // world's directory.
    std::string reason;
};

void PrintTo(const StartFailure& value, std::ostream* stream)
{
    *stream << value.name;
}

std::string WithWorld(std::string text, const std::string& world)
{
    const std::string placeholder = "<world>";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), world);
    return text;
}

class FirmwareStartFailure : public testing::TestWithParam<StartFailure>
{
};

// The log may be what failed, or lie on the full disk: standard error says why, in one
// line, and the status is that of a fatal start.
TEST_P(FirmwareStartFailure, EndsWithStatus1AndSaysWhyOnStandardError)
{
    FirmwareProcess firmware(nullptr, GetParam().prepare, GetParam().fileSystem);
    EXPECT_EQ(firmware.WaitForExit(), 1);
    EXPECT_EQ(firmware.StandardError(), "Firmware cannot start: " + WithWorld(GetParam().reason, firmware.World()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareStartFailure,
    testing::Values(
        StartFailure {"WorldIsAPlainFile",
                      [](const std::string& world) {
                          std::filesystem::remove_all(world);
                          std::ofstream(world) << "not a directory\n";
                      },
                      WorldFileSystem::AsItIs, "The simulated instrument's directory <world> is not a directory"},
        StartFailure {"FullFileSystem", nullptr, WorldFileSystem::Full,
                      "Cannot write <world>/lib/modules/5.10.168-ksm7100/extra/ksm7100.ko: No space left on device"},
        StartFailure {"NoRoomForTheFlashImage", nullptr, WorldFileSystem::Small,
                      "Cannot write <world>/state/configuration-flash.bin: No space left on device"},
        StartFailure {"ReadOnlyNewWorld", nullptr, WorldFileSystem::ReadOnly,
                      "Cannot create <world>/dev/shm: Read-only file system"},
        StartFailure {"ReadOnlyWorldOfAnEarlierStart",
                      [](const std::string& world) {
                          VeltraneSimulation::SimulatedPlatform earlier(world);
                          std::ofstream(world + "/dev/shm/ksm7100fw.log") << "[     1.000] INFO: Firmware v1.20 starting\n";
                      },
                      WorldFileSystem::ReadOnly,
                      "Logger cannot open file stream: <world>/dev/shm/ksm7100fw.log: Read-only file system"},
        StartFailure {"LinkPlantedAsTheLog",
                      [](const std::string& world) {
                          std::filesystem::create_directories(world + "/dev/shm");
                          std::filesystem::create_symlink(world + "/victim", world + "/dev/shm/ksm7100fw.log");
                      },
                      WorldFileSystem::AsItIs,
                      "Logger cannot open file stream: <world>/dev/shm/ksm7100fw.log is a symbolic link, which the "
                      "log is never written through"},
        StartFailure {"UnparsableDescription",
                      [](const std::string& world) { std::ofstream(world + "/instrument.json") << kUnparsable; },
                      WorldFileSystem::AsItIs,
                      "Cannot read the simulated instrument's description <world>/instrument.json: " + kUnparsableReason},
        // A fatal start whose log works says it there too.
        StartFailure {"UnsupportedConfigware",
                      [](const std::string& world) {
                          VeltraneSimulation::SimulationDescription(world).Update({{"fpga", {{"configware", 49}}}});
                      },
                      WorldFileSystem::AsItIs,
                      "The detected FPGA is not supported by this firmware (detected FPGA board 52101, v1.1, FPGA "
                      "configware rev.49)"}),
    [](const testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST(FirmwareStartFailure, AnUnparsableDescriptionIsLeftAsItWasAndNothingIsServed)
{
    FirmwareProcess firmware(nullptr, [](const std::string& world) {
        std::ofstream(world + "/instrument.json") << kUnparsable;
    });
    EXPECT_EQ(firmware.WaitForExit(), 1);
    EXPECT_EQ(firmware.ReadWorldFile("/instrument.json"), kUnparsable);
    EXPECT_FALSE(std::filesystem::exists(firmware.WorldPath("/state/configuration-flash.bin")));
}

// The address line of the display (its second line) as it changes: with two addresses
// it alternates between them at every refresh, so each change shows that the firmware
// asked the description again. Watches until the values seen satisfy the condition;
// false when they do not within two minutes (a slow sanitizer build) or the firmware ends.
template <typename Condition>
bool WatchAddressLine(FirmwareProcess& firmware, std::vector<std::string>& changes, const Condition& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition(changes))
    {
        if (std::chrono::steady_clock::now() > deadline || !firmware.IsRunning())
            return false;
        std::istringstream text(firmware.DisplayText());
        std::string line;
        std::getline(text, line);
        std::getline(text, line);
        line = line.substr(0, line.find(' '));
        // The panel is written a character at a time: only a whole address counts.
        static const std::regex address("[0-9]{1,3}(\\.[0-9]{1,3}){3}");
        if (std::regex_match(line, address) && (changes.empty() || changes.back() != line))
            changes.push_back(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(FirmwareDescription, OneThatBecomesUnparsableWhileRunningKeepsTheLastGoodOneWithOneWarning)
{
    const auto network = [](const char* eth1, const char* eth0) {
        return json {{"eth1", {{"up", true}, {"running", true}, {"address", eth1}}},
                     {"eth0", {{"up", true}, {"running", true}, {"address", eth0}}}};
    };
    FirmwareProcess firmware(json {{"network", network("10.0.0.1", "10.0.0.2")}});
    ASSERT_TRUE(firmware.WaitUntilServing());
    const std::string file = firmware.WorldPath("/instrument.json");
    Replace(file, kUnparsable);

    const std::string warning = "WARNING: Cannot read the simulated instrument's description " + file + ": " +
                                kUnparsableReason + "; the description read before stays in use";
    ASSERT_TRUE(firmware.WaitForLogLine(warning));
    // Three more refreshes of the address line, each reading the broken file again.
    std::vector<std::string> changes;
    ASSERT_TRUE(WatchAddressLine(firmware, changes, [](const auto& seen) { return seen.size() >= 4; }));
    for (const std::string& address : changes)
        EXPECT_TRUE(address == "10.0.0.1" || address == "10.0.0.2") << "the last good description stays: " << address;

    // Mended, it is read anew.
    json mended = VeltraneSimulation::SimulationDescription::Default();
    mended["network"] = network("10.0.0.3", "10.0.0.4");
    Replace(file, mended.dump());
    changes.clear();
    EXPECT_TRUE(WatchAddressLine(firmware, changes, [](const auto& seen) {
        return !seen.empty() && (seen.back() == "10.0.0.3" || seen.back() == "10.0.0.4");
    }));
    const std::vector<std::string> messages = firmware.LogMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), warning), 1);
}

} // namespace
} // namespace Ksm7100Test
