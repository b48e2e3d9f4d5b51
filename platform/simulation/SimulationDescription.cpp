#include "SimulationDescription.h"

#include "HardwareConfiguration.h"

#include <filesystem>
#include <fstream>

namespace VeltraneSimulation
{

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
}

void SimulationDescription::WriteDefaultIfMissing() const
{
    if (!std::filesystem::exists(FilePath()))
        Save(Default());
}

} // namespace VeltraneSimulation
