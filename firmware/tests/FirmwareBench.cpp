/*
 * Gives each test a freshly reset simulated instrument with the firmware's objects built on it,
 * and helpers to change its description and observe the result. SetUp resets the shared platform,
 * lets the derived fixture patch the description through Configure, and builds the instrument
 * last, so that the patch is in place by then. The panel can be observed as its present text, read
 * from a file, or as the traffic sent to it, decoded from the hardware trace once WatchPanel has
 * switched tracing on. The helpers work on the process's current platform, so they need one to
 * exist.
 */
#include "FirmwareBench.h"

#include "firmware/services/HardwareMutex.h"
#include "ksm7100lib/board/Display.h"
#include "platform/simulation/SimulatedBoardFunctions.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Ksm7100Test
{

using VeltraneSimulation::SimulatedPlatform;

namespace
{

// The first word of a request that writes to the display, 0x0D01; PanelTraffic picks its records
// by it.
constexpr uint32_t kDisplayWrite = (13u << 8) | 1u;

// A file that is missing or empty gives an empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The network and the LAN-reset button are put back too: they outlive the default
// instrument's restoration.
void FirmwareBench::SetUp()
{
    SimulatedPlatform& platform = *SimulatedPlatform::Current();
    platform.Hardware().RestoreDefaultInstrument();
    nlohmann::json description = platform.Description().Load();
    // The whole section is replaced, not patched, so interfaces and keys that an earlier test
    // added disappear as well.
    description["network"] = VeltraneSimulation::SimulationDescription::Default()["network"];
    platform.Description().Save(description);
    // Removing a file that does not exist is no error, so this also works on a fresh world.
    for (const char* file : {"lib/systemd/network/eth1.network", "lib/systemd/network/eth0.network",
                             "control/lan-reset-button"})
        std::filesystem::remove(WorldPath(file));
    Configure();
    // Held while both objects are built. The mutex is recursive, so code called from here may lock
    // it again on this thread.
    const std::lock_guard<std::recursive_mutex> lock(VeltraneKsm7100::HardwareMutex);
    m_Instrument = std::make_shared<VeltraneKsm7100::Ksm7100>();
    m_Display = std::make_shared<VeltraneKsm7100::InstrumentDisplay>(m_Instrument->Get<VeltraneKsm7100::Display>());
}

void FirmwareBench::Describe(const nlohmann::json& patch)
{
    SimulatedPlatform::Current()->Description().Update(patch);
}

std::string FirmwareBench::WorldPath(const std::string& relativePath)
{
    return SimulatedPlatform::Current()->Root() + "/" + relativePath;
}

std::string FirmwareBench::ReadWorldFile(const std::string& relativePath)
{
    return ReadFile(WorldPath(relativePath));
}

void FirmwareBench::SetInterface(const std::string& name, const nlohmann::json& settings)
{
    // The braces build nested objects: for "eth1" and {"up": false} the patch is {"network":
    // {"eth1": {"up": false}}}.
    Describe({{"network", {{name, settings}}}});
}

void FirmwareBench::WriteNetworkFile(const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(WorldPath("lib/systemd/network"));
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // method returns. Earlier content is replaced.
    std::ofstream(WorldPath("lib/systemd/network/" + name + ".network")) << text;
}

std::string FirmwareBench::CommandsSince(std::size_t bytes)
{
    // The caller notes the record's size before the action under test and passes it here. A size
    // equal to the present one gives an empty result; a larger one makes substr throw
    // std::out_of_range.
    std::istringstream record(ReadWorldFile("commands.log").substr(bytes));
    std::string commands;
    for (std::string line; std::getline(record, line);)
        if (line != "sync")
            commands += line + "\n";
    return commands;
}

std::vector<std::string> FirmwareBench::PanelLines()
{
    std::istringstream text(
        ReadFile(VeltraneSimulation::SimulatedBoardFunctions::DisplayTextPath(SimulatedPlatform::Current()->Root())));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::string FirmwareBench::PanelLine(unsigned int line)
{
    const std::vector<std::string> lines = PanelLines();
    // A line that is not there yields a text that fails a comparison readably, instead of an
    // access past the end.
    return line < lines.size() ? lines[line] : "<missing line>";
}

std::string FirmwareBench::Padded(const std::string& text)
{
    // An 8-character address gets 8 blanks; a text of 16 or more characters is returned unchanged,
    // not cut.
    return text.size() < 16 ? text + std::string(16 - text.size(), ' ') : text;
}

void FirmwareBench::WatchPanel()
{
    SimulatedPlatform::Current()->Hardware().SetTracing(true);
    // Throws away what was recorded so far, so the next PanelTraffic starts from this point.
    SimulatedPlatform::Current()->Hardware().TakeTrace();
}

std::string FirmwareBench::PanelTraffic()
{
    std::string traffic;
    for (const auto& record : SimulatedPlatform::Current()->Hardware().TakeTrace())
    {
        const std::vector<uint32_t> words = record.RequestWords();
        // The size test comes before words[0] is read and also covers words[1] below.
        if (record.control || words.size() < 2 || words[0] != kDisplayWrite)
            continue;
        // The low byte tells the kind of write and the next byte carries its value. 0x4107 adds
        // "A". With kind 5, the mask 0xBF ignores bit 0x40, so 0x8005 and 0xC005 both add "|",
        // while 0x8505 adds nothing.
        const uint32_t word = words[1];
        if ((word & 0xFF) == 7)
            traffic += static_cast<char>((word >> 8) & 0xFF);
        else if ((word & 0xFF) == 5 && ((word >> 8) & 0xBF) == 0x80)
            traffic += '|';
    }
    return traffic;
}

} // namespace Ksm7100Test
