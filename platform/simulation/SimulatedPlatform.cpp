/*
 * Presents a directory on the host as the instrument's file system, with a shell, network
 * interfaces and two device nodes on top. The constructor builds that tree, keeping files that
 * already exist; afterwards MapPath turns system paths into paths below the root. Most answers
 * come from the description, loaded anew at each request. Shell commands take turns under one
 * mutex, while another guards the hardware object, which comes into being at the first device open
 * that needs it and is then shared by the devices.
 */
#include "simulation/SimulatedPlatform.h"

#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedControlDevice.h"
#include "simulation/SimulatedDataDevice.h"
#include "simulation/WorldFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace VeltraneSimulation
{

namespace
{

// Works on the text alone, so symbolic links stay unresolved. With the working directory /srv,
// "a/../sim/" becomes "/srv/sim/" and then "/srv/sim". The trailing slash has to go because
// MapPath appends system paths that begin with one; a bare "/" is kept.
std::string AbsoluteRoot(const std::string& root)
{
    std::filesystem::path path = std::filesystem::absolute(root).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The system directories that the instrument's software expects to find.
const char* const kSystemDirectories[] = {
    "/dev/shm", "/tmp", "/mnt/user", "/usr/share", "/lib/systemd/network", "/media",
    "/lib/modules/5.10.168-ksm7100/extra", "/control", "/state",
};

// The first "Address=" of a systemd-networkd file, without its prefix length; or
// "dhcp" when the file asks for DHCP; or nothing when there is no such file.
std::optional<std::string> ReadNetworkFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    for (std::string line; std::getline(in, line);)
    {
        // The key must stand at the very start of the line, so indented or commented lines don't
        // count. Whichever of the two keys comes first decides.
        if (line.rfind("Address=", 0) == 0)
        {
            const std::string address = line.substr(8);
            // Without a slash, find gives npos and substr keeps the whole text.
            return address.substr(0, address.find('/'));
        }
        if (line.rfind("DHCP=", 0) == 0)
            return std::string("dhcp");
    }
    // The file exists but has neither key: it counts as DHCP, unlike a missing file, for which the
    // caller picks a default.
    return std::string("dhcp");
}

// Makes a directory of the world with its parents; an error names it and the reason.
void CreateWorldDirectory(const std::string& path)
{
    std::error_code error;
    // A directory that already exists is no error here, so starting again on the same world
    // passes.
    std::filesystem::create_directories(path, error);
    if (error)
        throw std::runtime_error("Cannot create " + path + ": " + error.message());
}

const char* const kControlDevice = "/dev/ksm7100ctrl";
const char* const kDataDevice = "/dev/ksm7100data";

} // namespace

SimulatedPlatform::SimulatedPlatform(const std::string& root)
    : m_Root(AbsoluteRoot(root)), m_Description(m_Root), m_Shell(m_Root)
{
    // Whatever keeps the world from being set up ends the start with its reason: a
    // path that is no directory, a read-only or full file system, an unreadable
    // description.
    std::error_code error;
    // A missing path is fine, as the loop below creates it. The error_code overloads keep these
    // two queries from throwing.
    if (std::filesystem::exists(m_Root, error) && !std::filesystem::is_directory(m_Root, error))
        throw std::runtime_error("The simulated instrument's directory " + m_Root + " is not a directory");
    for (const char* directory : kSystemDirectories)
        CreateWorldDirectory(m_Root + directory);
    const std::string kernelModule = m_Root + "/lib/modules/5.10.168-ksm7100/extra/ksm7100.ko";
    if (!std::filesystem::exists(kernelModule))
        WriteWorldFile(kernelModule, "simulated kernel module\n");
    // The default has to be written first: the check and the identity files both work from the
    // description.
    m_Description.WriteDefaultIfMissing();
    m_Description.Check();
    WriteMissingIdentityFiles();
}

void SimulatedPlatform::WriteMissingIdentityFiles() const
{
    // The files written at manufacture, as the description's "identity" section
    // names them: system path and first line.
    const nlohmann::json description = m_Description.Load();
    // Only a missing section falls back to the default one. A section that is present but no
    // object, such as null, writes no files at all.
    const nlohmann::json identity = description.is_object() && description.contains("identity")
                                        ? description["identity"]
                                        : SimulationDescription::Default()["identity"];
    if (!identity.is_object())
        return;
    for (const auto& [file, value] : identity.items())
    {
        const std::filesystem::path path(file);
        // A name with a ".." component is skipped, since MapPath only puts the root in front and
        // "/../x" would land beside the world. Relative names are skipped too, as MapPath would
        // leave them relative to the working directory.
        const bool inside = path.is_absolute() && std::find(path.begin(), path.end(), "..") == path.end();
        // Existing files stay as they are, so changes made to them outlast a restart.
        if (!inside || !value.is_string() || std::filesystem::exists(MapPath(file)))
            continue;
        CreateWorldDirectory(std::filesystem::path(MapPath(file)).parent_path().string());
        WriteWorldFile(MapPath(file), value.get<std::string>() + '\n');
    }
}

// Mapping twice gives the same result as mapping once: with the root /srv/sim, "/tmp/a" becomes
// "/srv/sim/tmp/a", which then comes back unchanged.
std::string SimulatedPlatform::MapPath(const std::string& systemPath) const
{
    if (systemPath.empty() || systemPath.front() != '/')
        return systemPath;
    // The slash belongs to the comparison; without it "/srv/sim2/a" would pass for a path inside
    // "/srv/sim".
    if (systemPath.compare(0, m_Root.size() + 1, m_Root + "/") == 0)
        return systemPath; // already inside the simulated world
    return m_Root + systemPath;
}

std::optional<std::string> SimulatedPlatform::RunShellCommand(const std::string& command)
{
    const std::lock_guard<std::mutex> lock(m_ShellMutex);
    if (ShellFails())
        return std::nullopt;
    return m_Shell.Run(command);
}

int SimulatedPlatform::RunSystemCommand(const std::string& command)
{
    const std::lock_guard<std::mutex> lock(m_ShellMutex);
    if (ShellFails())
        return -1; // as system() when no shell could be made
    // The command's output is dropped, and the result is 0 whatever it was.
    m_Shell.Run(command);
    return 0;
}

bool SimulatedPlatform::ShellFails() const
{
    // Read at each command, so the fault can be switched while the program runs.
    return HardwareConfiguration::FromDescription(m_Description.Load()).faults.shellFails;
}

// Looks in order at the description's "address", the interface's network file and a built-in
// default; if these end in "dhcp", the description's "dhcpAddress" stands in for the lease.
std::optional<std::string> SimulatedPlatform::ConfiguredAddress(const std::string& interfaceName,
                                                                const nlohmann::json& interface) const
{
    // A key that is present settles it: null or another non-string means no address, and the
    // network file isn't consulted.
    if (interface.contains("address"))
        return interface["address"].is_string() ? std::optional<std::string>(interface["address"].get<std::string>())
                                                : std::nullopt;
    if (interfaceName != "eth0" && interfaceName != "eth1")
        return std::nullopt;
    std::optional<std::string> configured = ReadNetworkFile(MapPath("/lib/systemd/network/" + interfaceName + ".network"));
    if (!configured)
        configured = interfaceName == "eth1" ? "192.168.5.100" : "dhcp";
    if (*configured != "dhcp")
        return configured;
    // The conditional makes a temporary, which the const reference keeps alive to the end of the
    // function. A missing key gives null and so no address.
    const nlohmann::json& dhcp = interface.contains("dhcpAddress") ? interface["dhcpAddress"] : nlohmann::json();
    return dhcp.is_string() ? std::optional<std::string>(dhcp.get<std::string>()) : std::nullopt;
}

std::optional<std::string> SimulatedPlatform::QueryInterfaceAddress(const std::string& interfaceName) const
{
    const nlohmann::json description = m_Description.Load();
    // Both keys are tested first because operator[] on a const json must not be used with a
    // missing key.
    if (!description.contains("network") || !description["network"].contains(interfaceName))
        return std::nullopt;
    const nlohmann::json& interface = description["network"][interfaceName];
    // A flag left out counts as false, so an interface needs both set to have an address.
    if (!interface.value("up", false) || !interface.value("running", false))
        return std::nullopt;
    return ConfiguredAddress(interfaceName, interface);
}

SimulatedHardware& SimulatedPlatform::Hardware()
{
    const std::lock_guard<std::mutex> lock(m_HardwareMutex);
    // Created under the lock, so two threads opening devices at once still get the same object.
    if (!m_Hardware)
        m_Hardware = std::make_unique<SimulatedHardware>(m_Root, m_Description);
    return *m_Hardware;
}

SimulatedPlatform* SimulatedPlatform::Current()
{
    // Null when the process runs on another Platform implementation, so callers have to test the
    // result.
    return dynamic_cast<SimulatedPlatform*>(&VeltraneInstrument::Platform::Instance());
}

std::unique_ptr<VeltraneInstrument::PlatformDevice> SimulatedPlatform::OpenDevice(const std::string& systemPath)
{
    // A path given inside the simulated world names the same device.
    const std::string path =
        systemPath.compare(0, m_Root.size() + 1, m_Root + "/") == 0 ? systemPath.substr(m_Root.size()) : systemPath;
    const bool control = path == kControlDevice;
    // The order matters: Hardware() comes last, so other paths, or an open before the module is
    // loaded, don't create the hardware.
    if ((control || path == kDataDevice) && m_Shell.IsModuleLoaded("ksm7100") && !Hardware().IsDeviceMissing(path))
    {
        if (control)
            return std::make_unique<SimulatedControlDevice>(Hardware());
        return std::make_unique<SimulatedDataDevice>(Hardware());
    }
    // Callers see the same errno as from open() on a device node that doesn't exist.
    errno = ENOENT;
    return nullptr;
}

bool SimulatedPlatform::IsSimulation() const
{
    return true;
}

std::string SimulatedPlatform::ListenAddress() const
{
    // The loopback address: a server bound to it can be reached from this machine only.
    return "127.0.0.1";
}

nlohmann::json SimulatedPlatform::Settings(const std::string& section) const
{
    std::ifstream file(MapPath("/instrument.json"));
    // With exceptions off, a missing or malformed file gives a discarded value, which is no object
    // and so ends in the empty result below.
    const nlohmann::json description = nlohmann::json::parse(file, nullptr, false);
    if (!description.is_object() || !description.contains(section) || !description[section].is_object())
        return nlohmann::json::object();
    return description[section];
}

} // namespace VeltraneSimulation
