/*
 * Answers a small set of shell commands from files below the simulation root and logs every
 * command line it is given. Run records the line, then dispatches on its first word; insmod
 * appends to the module list that lsmod and IsModuleLoaded read back. The object holds nothing but
 * the root path, so state lives in the files and each query reads them afresh.
 */
#include "simulation/SimulatedShell.h"

#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulationDescription.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <sstream>

namespace VeltraneSimulation
{

namespace
{

// Splits at whitespace alone; quotes and escapes have no meaning and stay part of the words.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

SimulatedShell::SimulatedShell(std::string root) : m_Root(std::move(root)) {}

std::string SimulatedShell::LogPath() const
{
    return m_Root + "/commands.log";
}

std::string SimulatedShell::Run(const std::string& commandLine)
{
    // Recording comes first because the SIGTERM below may end the process, and the log would then
    // lack the command that caused it. The service commands are matched as whole lines, so an
    // extra space or option makes them an ordinary silent command.
    Record(commandLine);
    if (commandLine == "systemctl stop ksm7100fw" || commandLine == "systemctl restart ksm7100fw")
    {
        // The service manager ends the service's process as it stops it; nothing
        // starts it again here.
        std::raise(SIGTERM);
        return {};
    }
    const std::vector<std::string> words = SplitWords(commandLine);
    if (words.empty())
        return {};
    const std::string& program = words.front();
    if (program == "lsmod")
        return Lsmod();
    if (program == "insmod")
        return Insmod(words);
    if (program == "mount" && words.size() == 1)
        return Mount();
    return {};
}

void SimulatedShell::Record(const std::string& commandLine) const
{
    // Line breaks become spaces so that one command stays one line, which RecordedCommands relies
    // on to return one entry per command.
    std::string line = commandLine;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::ofstream(LogPath(), std::ios::app) << line << '\n';
}

std::vector<std::string> SimulatedShell::RecordedCommands() const
{
    std::ifstream in(LogPath());
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);)
        commands.push_back(line);
    return commands;
}

std::vector<std::string> SimulatedShell::LoadedModules() const
{
    // If the file cannot be opened, as before the first insmod, the list is empty.
    std::ifstream in(m_Root + "/state/loaded-modules");
    std::vector<std::string> modules;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            modules.push_back(line);
    return modules;
}

bool SimulatedShell::IsModuleLoaded(const std::string& name) const
{
    for (const std::string& module : LoadedModules())
        if (module == name)
            return true;
    return false;
}

std::string SimulatedShell::Lsmod() const
{
    std::string output = "Module                  Size  Used by\n";
    for (const std::string& module : LoadedModules())
        output += module + "                 16384  0\n";
    return output;
}

// Returns host paths with the root in front. No match makes glob return non-zero and gives an
// empty list.
std::vector<std::string> SimulatedShell::ExpandPath(const std::string& systemPattern) const
{
    std::vector<std::string> paths;
    glob_t found {};
    if (::glob((m_Root + systemPattern).c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            paths.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    return paths;
}

std::string SimulatedShell::Insmod(const std::vector<std::string>& arguments)
{
    // Like the real insmod: one module file, which must exist; errors go to the
    // standard error, which the caller does not see.
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1].front() != '/')
        return {};
    const std::vector<std::string> files = ExpandPath(arguments[1]);
    // A pattern that matches no file or several loads nothing.
    if (files.size() != 1)
        return {};
    // The module name is the file name without its last extension: "/lib/ksm.ko" gives "ksm".
    const std::string name = std::filesystem::path(files.front()).stem().string();
    // The description is loaded for each insmod, so the fault can be switched between two
    // attempts.
    if (HardwareConfiguration::FromDescription(SimulationDescription(m_Root).Load()).faults.kernelModuleMissing)
        return {}; // the module does not load
    // Without this check a second insmod would make lsmod list the module twice.
    if (!IsModuleLoaded(name))
        std::ofstream(m_Root + "/state/loaded-modules", std::ios::app) << name << '\n';
    return {};
}

std::string SimulatedShell::Mount() const
{
    std::string output = "/dev/mmcblk0p2 on / type ext4 (rw,noatime)\n"
                         "tmpfs on /dev/shm type tmpfs (rw,nosuid,nodev)\n";
    if (std::filesystem::exists(m_Root + "/control/usb-stick"))
    {
        // The mount point is made on demand and stays behind when the control file goes; just the
        // output line disappears.
        std::filesystem::create_directories(m_Root + "/media/usb");
        output += "/dev/sda1 on /media/usb type vfat (rw,relatime)\n";
    }
    return output;
}

} // namespace VeltraneSimulation
