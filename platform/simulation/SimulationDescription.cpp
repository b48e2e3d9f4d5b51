/*
 * Reads and writes a JSON file and remembers, for the whole process, its last good content. Load
 * and Check both go through Parse, which reads outside the lock, and then through Remember, which
 * records a success under g_HistoryMutex; they differ in what a failure does. Update chains Load,
 * Apply and Save. Save does not touch the remembered content: the next successful read refreshes
 * it.
 */
#include "simulation/SimulationDescription.h"

#include "simulation/HardwareConfiguration.h"
#include "Platform.h"
#include "simulation/WorldFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace VeltraneSimulation
{

namespace
{

std::atomic<uint64_t> g_SaveCount {0};

// What this process read of one description file: the last content that parsed, and
// the reason last warned about (empty since the last good read).
struct ReadHistory
{
    bool hasGood = false;
    nlohmann::json lastGood;
    std::string warned;
};

std::mutex g_HistoryMutex;
// Keyed by file path, so objects made for the same root share one history; access needs
// g_HistoryMutex.
std::map<std::string, ReadHistory> g_Histories;

// The file's content parsed; no value and the reason when it cannot be read or parsed;
// the default instrument when it is missing.
std::optional<nlohmann::json> Parse(const std::string& path, std::string& reason)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // A missing file is a successful read, so the default is remembered as good content as
        // well. The test relies on errno as the failed open left it.
        if (errno == ENOENT)
            return SimulationDescription::Default();
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try
    {
        return nlohmann::json::parse(text.str());
    }
    catch (const nlohmann::json::parse_error& error)
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 26: ..." without
        // the library's tag.
        const std::string message = error.what();
        const std::size_t tag = message.rfind("[json.exception.", 0) == 0 ? message.find("] ") : std::string::npos;
        reason = tag == std::string::npos ? message : message.substr(tag + 2);
        return std::nullopt;
    }
}

nlohmann::json Remember(ReadHistory& history, nlohmann::json description)
{
    history.hasGood = true;
    history.lastGood = description;
    // Forgetting the reason lets the same failure warn again after a good read.
    history.warned.clear();
    return description;
}

std::string CannotRead(const std::string& path, const std::string& reason)
{
    return "Cannot read the simulated instrument's description " + path + ": " + reason;
}

} // namespace

SimulationDescription::SimulationDescription(std::string root) : m_Root(std::move(root)) {}

std::string SimulationDescription::FilePath() const
{
    return m_Root + "/instrument.json";
}

nlohmann::json SimulationDescription::Default()
{
    nlohmann::json description = HardwareConfiguration::DefaultDescription();
    // This update is shallow: a "network" entry already in the hardware defaults would be replaced
    // whole.
    description.update(nlohmann::json {
        {"network",
         {
             // eth1 holds the address its configuration file names (static by default),
             // eth0 asks DHCP, which answers with "dhcpAddress" (none by default).
             {"eth1", {{"up", true}, {"running", true}, {"dhcpAddress", nullptr}}},
             {"eth0", {{"up", true}, {"running", true}, {"dhcpAddress", nullptr}}},
         }},
    });
    return description;
}

nlohmann::json SimulationDescription::Load() const
{
    const std::string path = FilePath();
    std::string reason;
    std::optional<nlohmann::json> description = Parse(path, reason);
    const std::lock_guard<std::mutex> lock(g_HistoryMutex);
    ReadHistory& history = g_Histories[path];
    if (description)
        return Remember(history, std::move(*description));
    if (!history.hasGood)
        throw std::runtime_error(CannotRead(path, reason));
    if (history.warned != reason)
    {
        history.warned = reason;
        // Runs with the mutex held, so it must not lead back into Load or Check, which would lock
        // it again.
        VeltraneInstrument::Platform::Warn(CannotRead(path, reason) + "; the description read before stays in use");
    }
    return history.lastGood;
}

nlohmann::json SimulationDescription::Check() const
{
    const std::string path = FilePath();
    std::string reason;
    std::optional<nlohmann::json> description = Parse(path, reason);
    // Thrown before the history is touched, so what Load falls back on stays as it was.
    if (!description)
        throw std::runtime_error(CannotRead(path, reason));
    const std::lock_guard<std::mutex> lock(g_HistoryMutex);
    return Remember(g_Histories[path], std::move(*description));
}

void SimulationDescription::Save(const nlohmann::json& description) const
{
    WriteWorldFile(FilePath(), description.dump(2) + '\n');
    // Reached only when the write did not throw, so a failed save is not counted.
    ++g_SaveCount;
}

uint64_t SimulationDescription::SaveCount()
{
    return g_SaveCount;
}

namespace
{

void Apply(nlohmann::json& target, const nlohmann::json& patch)
{
    // Nested objects merge: {"a": 1} patched with {"b": 2} holds both. Arrays are replaced whole,
    // and a null in the patch is stored rather than removing the key.
    if (!patch.is_object() || !target.is_object())
    {
        target = patch;
        return;
    }
    // A key the target lacks is created as null, which is no object, so it takes the patch's value
    // as it is.
    for (const auto& [key, value] : patch.items())
        Apply(target[key], value);
}

} // namespace

void SimulationDescription::Update(const nlohmann::json& patch) const
{
    nlohmann::json description = Load();
    Apply(description, patch);
    Save(description);
}

void SimulationDescription::WriteDefaultIfMissing() const
{
    // Only existence counts: a file that is there but does not parse is left alone.
    if (!std::filesystem::exists(FilePath()))
        Save(Default());
}

} // namespace VeltraneSimulation
