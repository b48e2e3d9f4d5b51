#pragma once

#include "SettingsSource.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace VeltraneInstrument
{

// An opened character device: every Write is one transfer, every Read returns what
// the device has for the caller. Results follow write(2) and read(2): a byte count,
// or -1 with errno set.
class PlatformDevice
{
public:
    virtual ~PlatformDevice() = default;
    virtual ssize_t Write(const void* data, std::size_t count) = 0;
    virtual ssize_t Read(void* data, std::size_t count) = 0;
};

// Everything the firmware and the flash tool touch of the machine they run on goes
// through this one seam: the file system's fixed system paths, shell commands, the
// network interfaces, the instrument's devices and the settings a start may take. The
// platform is chosen once, at the start of the program's main (a test program's: in
// testsupport/), before its first use: the environment variable
// KSM7100_SIMULATION=<directory> selects the simulated instrument kept in that
// directory, otherwise the real Linux board is used. The simulated instrument is a
// library of its own that only the programs link, so the choice names it:
//
//     Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
class Platform : public SettingsSource
{
public:
    // Makes the simulated platform of a directory.
    using SimulationMaker = std::unique_ptr<Platform> (*)(const std::string& directory);

    ~Platform() override = default;

    // Chooses the platform of this process from KSM7100_SIMULATION, read at the first
    // use of Instance: `Simulation`, made of the directory it names, or the real board.
    // Only a choice before that first use counts, and only the first one. A program
    // that chooses nothing runs on the board and refuses KSM7100_SIMULATION.
    template <typename Simulation>
    static void Choose()
    {
        ChooseWith([](const std::string& directory) -> std::unique_ptr<Platform> {
            return std::make_unique<Simulation>(directory);
        });
    }
    static void ChooseWith(SimulationMaker makeSimulation);

    // The platform of this process, made at the first call; std::logic_error when
    // KSM7100_SIMULATION is set and the program chose no simulated instrument.
    static Platform& Instance();

    // Where a fixed system path of the instrument ("/dev/shm/...", "/mnt/user/...")
    // lies on this platform. Relative paths are returned unchanged.
    virtual std::string MapPath(const std::string& systemPath) const = 0;

    // Runs a command under /bin/sh and returns its standard output; no value when the
    // shell could not be started. The command's exit status is not reported.
    virtual std::optional<std::string> RunShellCommand(const std::string& command) = 0;

    // Runs a command as system() does and returns its raw wait status.
    virtual int RunSystemCommand(const std::string& command) = 0;

    // The IPv4 address (dotted decimal) held by a network interface or alias label
    // that is both up and running; no value otherwise.
    virtual std::optional<std::string> QueryInterfaceAddress(const std::string& interfaceName) const = 0;

    // Opens one of the instrument's character devices (a fixed system path) for
    // reading and writing without blocking; nullptr when it cannot be opened.
    virtual std::unique_ptr<PlatformDevice> OpenDevice(const std::string& systemPath) = 0;

    // True on the simulated instrument.
    virtual bool IsSimulation() const = 0;

    // Where the platform's own warnings go (a simulated instrument's description that
    // can no longer be read, for example): a program sets its log here before the
    // platform's first use; until then they are written to standard error.
    using WarningHandler = void (*)(const std::string& text);
    static void SetWarningHandler(WarningHandler handler);
    static void Warn(const std::string& text);
};

} // namespace VeltraneInstrument
