#pragma once

#include <string>
#include <vector>

namespace VeltraneSimulation
{

// The shell of the simulated instrument. No command reaches the host: each command
// line is appended to "commands.log" in the simulation directory and answered from the
// simulation's state. lsmod lists the kernel modules that insmod loaded (kept in
// "state/loaded-modules" so that every process sees them), mount shows a USB stick on
// /media/usb while the file "control/usb-stick" exists, "systemctl stop ksm7100fw" and
// "systemctl restart ksm7100fw" end the calling process with SIGTERM as the service
// manager would (nothing restarts it), and every other command (sync, systemctl,
// ip...) succeeds silently.
class SimulatedShell
{
public:
    explicit SimulatedShell(std::string root);

    std::string Run(const std::string& commandLine);

    // The command lines run so far, oldest first.
    std::vector<std::string> RecordedCommands() const;
    std::string LogPath() const;

    bool IsModuleLoaded(const std::string& name) const;

private:
    void Record(const std::string& commandLine) const;
    std::string Lsmod() const;
    std::string Insmod(const std::vector<std::string>& arguments);
    std::string Mount() const;
    std::vector<std::string> LoadedModules() const;
    std::vector<std::string> ExpandPath(const std::string& systemPattern) const;

    std::string m_Root;
};

} // namespace VeltraneSimulation
