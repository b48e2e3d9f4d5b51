#pragma once

#include "Platform.h"
#include "simulation/SimulatedHardware.h"
#include "simulation/SimulatedShell.h"
#include "simulation/SimulationDescription.h"

#include <memory>
#include <mutex>

namespace VeltraneSimulation
{

// The simulated instrument behind the platform seam. Its whole world is one directory:
// every fixed system path lies below it ("/dev/shm/x" is "<root>/dev/shm/x"), it holds
// the instrument's description ("instrument.json"), the inputs a user or a test works
// ("control/..."), the persistent state ("state/...") and the record of every shell
// command ("commands.log"). A missing directory is made with the default instrument.
// The kernel module's devices ("/dev/ksm7100ctrl", "/dev/ksm7100data") open once
// insmod loaded the module; they lead to the simulated hardware of the process.
class SimulatedPlatform : public VeltraneInstrument::Platform
{
public:
    explicit SimulatedPlatform(const std::string& root);

    std::string MapPath(const std::string& systemPath) const override;
    std::optional<std::string> RunShellCommand(const std::string& command) override;
    int RunSystemCommand(const std::string& command) override;
    std::optional<std::string> QueryInterfaceAddress(const std::string& interfaceName) const override;
    std::unique_ptr<VeltraneInstrument::PlatformDevice> OpenDevice(const std::string& systemPath) override;
    bool IsSimulation() const override;
    // Loopback only; the settings are the section of the description's file, read anew.
    std::string ListenAddress() const override;
    nlohmann::json Settings(const std::string& section) const override;

    const std::string& Root() const { return m_Root; }
    const SimulationDescription& Description() const { return m_Description; }
    SimulatedShell& Shell() { return m_Shell; }
    // The simulated hardware behind the devices, made at the first use.
    SimulatedHardware& Hardware();

    // The platform of this process when it is the simulated one; nullptr otherwise.
    static SimulatedPlatform* Current();

private:
    void WriteMissingIdentityFiles() const;
    // The instrument fault "shellFails": no shell can be started.
    bool ShellFails() const;
    std::optional<std::string> ConfiguredAddress(const std::string& interfaceName,
                                                 const nlohmann::json& interface) const;

    std::string m_Root;
    SimulationDescription m_Description;
    std::mutex m_ShellMutex;
    SimulatedShell m_Shell;
    std::mutex m_HardwareMutex;
    std::unique_ptr<SimulatedHardware> m_Hardware;
};

} // namespace VeltraneSimulation
