#include "SimulationDescription.h"

#include "HardwareConfiguration.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace VeltraneSimulation
{

namespace
{

std::atomic<uint64_t> g_SaveCount {0};

} // namespace

SimulationDescription::SimulationDescription(std::string root) : m_Root(std::move(root)) {}

std::string SimulationDescription::FilePath() const
{
    return m_Root + "/instrument.json";
}

nlohmann::json SimulationDescription::Default()
{
    nlohmann::json description = HardwareConfiguration::DefaultDescription();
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
    std::ifstream in(FilePath());
    if (!in)
        return Default();
    const nlohmann::json description = nlohmann::json::parse(in, nullptr, false);
    return description.is_discarded() ? Default() : description;
}

void SimulationDescription::Save(const nlohmann::json& description) const
{
    const std::string temporary = FilePath() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << description.dump(2) << '\n';
    }
    std::filesystem::rename(temporary, FilePath());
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
    if (!patch.is_object() || !target.is_object())
    {
        target = patch;
        return;
    }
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
    if (!std::filesystem::exists(FilePath()))
        Save(Default());
}

} // namespace VeltraneSimulation
